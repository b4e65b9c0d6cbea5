// The texts the benches wait for, in the edition they play (--lang): the
// editions' own catalogues (po/), as the build compiles them into the game.
// zh-CN shows each text as its msgid. (bench/editions.py is the same for
// the Python benches.)
import fs from 'node:fs';
import path from 'node:path';

import { poTexts, repoRoot } from '../web/test/helpers.mjs';

// The editions a player can choose, from the game's table of languages
// (po/languages.tsv: code, texts, locales, label, blanks; # comments).
const ROWS = new Map(
  fs
    .readFileSync(path.join(repoRoot, 'po', 'languages.tsv'), 'utf8')
    .split('\n')
    .filter((l) => l.trim() && !l.startsWith('#'))
    .map((l) => l.split('\t'))
    .filter(([, texts]) => texts !== 'pseudo')
    .map(([code, texts, , , blanks]) => [code, { texts, blanks: blanks === 'yes' }]),
);
export const LANGS = [...ROWS.keys()];

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export class Edition {
  constructor(lang = LANGS[0]) {
    if (!LANGS.includes(lang)) throw new Error(`no edition ${lang} (${LANGS.join(', ')})`);
    this.lang = lang;
    this.blanks = ROWS.get(lang).blanks;
    const { texts } = ROWS.get(lang);
    this.t = texts === 'source' ? (msgid) => msgid : poTexts(texts); // the text as the game shows it
  }

  // Its first line that holds something: what a wait finds on one row.
  line(msgid) {
    return (
      this.t(msgid)
        .split('\n')
        .map((l) => l.trim())
        .find((l) => l) ?? ''
    );
  }

  // The first glyphs a story types: up to its first pause (*) or line end
  // (in Chinese a blank ends a line too).
  head(msgid, chars = 8) {
    const text = this.t(msgid)
      .trimStart()
      .split(this.blanks ? /[\n*]/ : /[\n* ]/)[0];
    return [...text].slice(0, chars).join('').trim();
  }

  glyph(msgid) {
    return this.t(msgid, 'glyph');
  }

  freshCode() {
    return new RegExp(`${escape(this.t('初始存档码:'))}(\\S{5})`);
  }

  network() {
    return this.line('是否允许游戏访问您的网络?(0否/1是)\n');
  }

  hub() {
    return this.line('冷知识:按下Ctrl+E即可进入控制台!\n');
  }

  commandConsole() {
    return this.line('控制台(请输入指令)\n');
  }

  debugMode(n) {
    return this.line('已打开2-8的调试模式%d\n返回:Okay').replace('%d', String(n));
  }

  level8InMenu() {
    return this.t('第八关:计算小能手(冒险中)');
  }

  level8Story() {
    return this.head(
      '你来到了一个管道中,你试图向四周探索,却发现自己根本无法移动 ' +
        '地上有一个喷气背包,你试图背上它,结果真的起飞了 你决定继续向前探索... ' +
        '注意:由于喷气背包的加速度太大,起飞后你只要碰到墙就会被撞飞,按W上升',
    );
  }

  mileage() {
    return this.t('累计里程:');
  }

  // Level 8's end screens: crashed, wrong, or through.
  level8Over() {
    const through = this.line('恭喜通关%s的全部内容!\n更多内容敬请期待!').split('%')[0].trim();
    return new RegExp(`${escape(this.t('按任意键返回首页'))}|${escape(through)}`);
  }
}

// --lang CODE among a bench's arguments (zh-CN when it has none).
export function editionOf(args) {
  const i = args.indexOf('--lang');
  return new Edition(i >= 0 ? args[i + 1] : LANGS[0]);
}
