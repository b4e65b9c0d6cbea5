// The server's words that a page shows, all of them here: po/extract.sh
// takes each N_() of this file into the catalogue. Each goes as {text,
// args}: the catalogue's id (the Simplified text, a %s for each of args) and
// what fills it, so that the page says it in its own language (i18n.js's
// told()). A text added elsewhere would go untranslated.
const N_ = (id) => id;
const words = (text, ...args) => ({ text, args });

// What a refused page is told.
export const MESSAGES = {
  // TRANSLATORS: %s is the number of games the server runs at once.
  full: (n) => words(N_('服务器已满:同时进行的游戏已达上限(%s局),请稍后再试。'), n),
  // TRANSLATORS: %s is the number of games one address may play at once.
  perAddress: (n) => words(N_('同一地址同时进行的游戏已达上限(%s局),请先结束其他游戏。'), n),
  connections: words(N_('服务器连接数已达上限,请稍后再试。')),
  failed: words(N_('服务器暂时无法开始新游戏,请稍后再试')),
  token: words(N_('这个页面的游戏已经在进行中。')),
  resumes: words(N_('重新连接过于频繁,请稍后再试。')),
  starts: words(N_('开始新游戏过于频繁,请稍后再试。')),
  restarting: words(N_('服务器正在重新启动,请稍候……')),
};

// Why a recording's asciicast, or the recording, cannot be had.
export const CAST_WORDS = {
  busy: words(N_('同一地址已有一份录像正在生成,请等它完成后再试。')),
  full: words(N_('服务器正忙着生成其他录像,请稍后再试。')),
  timeout: words(N_('这份录像太长,生成动画超时了;录像文件仍可下载。')),
  'too-big': words(N_('这份录像的动画太大,没有生成;录像文件仍可下载。')),
  misfit: words(N_('这一局在游戏进行当中结束,录像无法生成动画;录像文件仍可下载。')),
  failed: words(N_('生成动画失败了;录像文件仍可下载。')),
  gone: words(N_('没有这份录像:它已过期,或者这一局还没有结束。')),
};
// A request from anything but the game's page.
export const NOT_THE_PAGE = words(N_('只有这一局游戏的页面可以下载它的录像。'));

// The results board (/results): its headings, and why it shows none.
export const RESULTS_WORDS = {
  title: words(N_('成绩榜')),
  all: words(N_('全部版本')),
  back: words(N_('返回游戏')),
  // TRANSLATORS: %s is the level's number, 1 to 8.
  level: (n) => words(N_('第%s关'), n),
  easy: words(N_('简单模式')),
  normal: words(N_('普通模式')),
  hard: words(N_('困难模式')),
  rank: words(N_('名次')),
  name: words(N_('名字')),
  time: words(N_('用时')),
  edition: words(N_('版本')),
  when: words(N_('日期')),
  recording: words(N_('录像')),
  none: words(N_('还没有成绩。')),
  down: words(N_('成绩榜暂时无法读取,请稍后再试。')),
  badLang: words(N_('没有这个版本。')),
};

// What a spectator is told: the same for an id that is no game and for a
// game whose player does not allow watching.
export const WATCH_WORDS = {
  unknown: words(N_('没有这一局可以观看:它不存在、已经结束,或者玩家没有允许观看。')),
  connections: MESSAGES.connections,
  // TRANSLATORS: %s is the number of people who may watch one game.
  perGame: (n) => words(N_('这一局的观看人数已达上限(%s人),请稍后再试。'), n),
  // TRANSLATORS: %s is the number of people who may watch games on this server at once.
  all: (n) => words(N_('服务器的观看人数已达上限(%s人),请稍后再试。'), n),
  // TRANSLATORS: %s is the number of games one address may watch at once.
  perAddress: (n) => words(N_('同一地址同时观看的人数已达上限(%s人)。'), n),
};
