// What mzq-ssh tells its player, beside the server's own words (words.mjs)
// and the page's that say the same: po/extract.sh takes each N_() of this
// file into the catalogue, and the player's language is read from the
// page's texts (public/texts.json).
const N_ = (id) => id;

export const SSH_WORDS = {
  noTty: N_('请用 ssh -t 连接:这里只有游戏,需要一个终端。'),
  // TRANSLATORS: %s is the command that takes a dropped game back.
  command: N_('这里只能玩游戏:不带命令连接,或者用 %s 回到断线的一局。'),
  notSsh: N_('这个账户只用于通过 ssh 玩游戏。'),
  down: N_('游戏服务器没有在运行,请稍后再试。'),
  lost: N_('与游戏服务器的连接断开了。'),
  gone: N_('没有这一局可以回到:恢复码不对,或者这一局已经结束。'),
  taken: N_('这一局已经在另一个连接上继续了。'),
  // TRANSLATORS: the first %s is the resume command, the second the seconds a dropped game waits for it.
  code: N_('断线了?用 %s 回到这一局(%s 秒内)。'),
  // TRANSLATORS: the window's title while playing over ssh; %s is the resume code.
  title: N_('咕噜迷阵记 · 恢复码 %s'),
  // TRANSLATORS: %s is the game's last save code.
  saved: N_('最后的存档码:%s(下次登录时输入它)'),
  // TRANSLATORS: the first %s is the minutes the recording is kept, the second its address.
  recording: N_('这一局的录像(保留 %s 分钟,用 curl -O 下载):%s'),
  // TRANSLATORS: the launcher's first question; y lets others watch, any other key does not.
  watch: N_('让别人观看这一局吗?观看的人只看得到画面,不能操作。(y/N)'),
  // TRANSLATORS: the end of the window's title while others watch; %s is how many.
  watchers: N_('%s 人在观看'),
  // TRANSLATORS: %s is the address of the recording's asciicast.
  cast: N_('它的 asciicast:%s'),
};
