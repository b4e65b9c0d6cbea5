// The server's options from a file (--config FILE): `name = value` a line,
// with the names of the command line's options, `#` comment lines and blank
// lines. The command line wins over the file. A line that is not a known
// option with a good value stops the start, named by its number.
import fs from 'node:fs';

import { parseOptions, UsageError } from './options.mjs';

// A fault of the file: told without the usage, which is not about it.
export class ConfigError extends UsageError {}

// What only the command line can say.
const NOT_IN_FILE = new Set(['help', 'config']);

// The file's lines as options over `start`.
export function parseConfig(text, file, start) {
  let o = start;
  const lines = text.split(/\r?\n/);
  for (let n = 0; n < lines.length; ++n) {
    const line = lines[n].trim();
    if (line === '' || line.startsWith('#')) continue;
    const where = `${file}:${n + 1}`;
    const m = /^([a-z][a-z-]*)\s*=\s*(.*)$/.exec(line);
    if (!m) throw new ConfigError(`${where}: '${line.slice(0, 80)}' is not name = value`);
    const [, name, value] = m;
    if (NOT_IN_FILE.has(name)) throw new ConfigError(`${where}: ${name} is not set in a file`);
    // Not cut off as a comment: a value is taken whole, or not at all.
    if (/\s#/.test(value))
      throw new ConfigError(`${where}: a comment goes on a line of its own, not after ${name}'s value`);
    try {
      const next = parseOptions([`--${name}=${value}`], o);
      // Repeated lines of a list add to it, as repeated options do.
      for (const [k, v] of Object.entries(next)) {
        if (Array.isArray(v) && v !== o[k]) next[k] = [...o[k], ...v];
      }
      o = next;
    } catch (e) {
      if (!(e instanceof UsageError)) throw e;
      const what = e.message.startsWith('unknown option')
        ? `unknown setting '${name}'`
        : e.message.replace(`--${name}`, name);
      throw new ConfigError(`${where}: ${what}`);
    }
  }
  return o;
}

// Far more than any config needs.
const MAX_CONFIG_BYTES = 1 << 20;

// The file, if it is a regular one of at most MAX_CONFIG_BYTES. It is read
// at a reload too, where the whole server waits for it: a FIFO would hold
// it for good, a device or a huge file fill its memory.
function readConfig(file) {
  // Not blocked at the open by a FIFO with no writer.
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) throw new ConfigError(`the config file ${file} is not a regular file`);
    const tooBig = new ConfigError(`the config file ${file} is larger than ${MAX_CONFIG_BYTES >> 20} MB`);
    if (st.size > MAX_CONFIG_BYTES) throw tooBig;
    // Up to one byte more than allowed, to see a file that grew since.
    const buf = Buffer.alloc(MAX_CONFIG_BYTES + 1);
    let n = 0;
    for (let got; n < buf.length && (got = fs.readSync(fd, buf, n, buf.length - n, null)) > 0;) n += got;
    if (n > MAX_CONFIG_BYTES) throw tooBig;
    return buf.toString('utf8', 0, n);
  } finally {
    fs.closeSync(fd);
  }
}

// The options of the command line `argv` over those of its --config file.
export function loadOptions(argv, readFile = readConfig) {
  const cli = parseOptions(argv);
  if (!cli.config || cli.help) return cli;
  let text;
  try {
    text = readFile(cli.config);
  } catch (e) {
    if (e instanceof ConfigError) throw e;
    throw new ConfigError(`cannot read the config file ${cli.config}: ${e.code ?? e.message}`);
  }
  return parseOptions(argv, parseConfig(text, cli.config, parseOptions([])));
}
