// DuckDB over the exports of two snapshots gives, through docs/compare.sql, exactly the rows
// of `compare OLD NEW - --format tsv`, order included, and the same rows as compare gives of
// the two snapshots themselves (those in the walk's order, their paths full).
//
//     node compare_sql_test.mjs CLI SOURCE_DIR
//
// The tree holds every kind of change compare tells (added, deleted, each time reason,
// content under a kept time, mode, owner, group, a file turned link, a link's new target)
// on hostile names: tabs, newlines, CR, backslashes, control bytes, quotes, bytes that are
// not UTF-8, leading dashes and spaces, and two names whose escapes sort otherwise than
// their bytes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [cli, sourceDir] = process.argv.slice(2);
let openExports;
let compareSql;
try {
  ({ openExports, compareSql } = await import('./exports.mjs'));
} catch (error) {
  console.log(`@duckdb/node-api is not installed in tests/duckdb (scripts/setup.sh installs it): ${error.message}`);
  process.exit(1);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moheng-duckdb-'));
const tree = path.join(work, 'tree');
const run = path.join(work, 'run');
fs.mkdirSync(tree);
fs.mkdirSync(run);
let failures = 0;
let checks = 0;

function check(ok, what, detail = '') {
  checks += 1;
  if (ok) return;
  failures += 1;
  console.log(`FAILED: ${what}${detail ? `\n${detail}` : ''}`);
}

// A name in the tree as bytes, so that bytes that are not UTF-8 stay what they are.
const at = (...parts) => Buffer.concat([Buffer.from(tree + '/'),
  ...parts.flatMap((p, i) => [i ? Buffer.from('/') : Buffer.alloc(0), Buffer.from(p, 'latin1')])]);
const T0 = 1767225600; // 2026-01-01 00:00:00 UTC
// Node takes a time before 1970 as now: touch sets any.
function setTime(name, seconds) {
  execFileSync('touch', ['-h', '-d', `@${seconds}`, at(name).toString('latin1')]);
}
function put(name, text, seconds = T0) {
  fs.writeFileSync(at(name), text);
  fs.utimesSync(at(name), seconds, seconds);
}

function cliRun(...args) {
  return execFileSync(cli, ['--dir', run, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
}

// ---- the tree before ----
fs.mkdirSync(at('sub dir'));
fs.mkdirSync(at('-dash dir'));
const hostile = ['tab\there', 'new\nline', 'cr\rhere', 'back\\slash', '\x01ctrl\x7f', 'q"uote\'s',
  '\xff\xfe not utf-8', '-leading-dash', ' spaced  name ', 'a\tb', 'a b', 'a\\b'];
for (const name of hostile) put(name, `same ${name}`);
put('deleted \\ gone', 'bye');
put('\xc3\x28 deleted bad utf-8', 'bye');
put('rounding', 'r', T0);
put('hour-shift', 'h', T0);
put('touched', 't', T0);
put('content', 'c', T0);
put('kept-time', 'k1', T0);
put('mode', 'm', T0);
put('owner', 'o', T0);
put('became-link', 'b', T0);
// Times the date arithmetic must get right: before 1970, past 2106, and a fraction of a
// second that a hashed snapshot keeps (the report's whole seconds are rounded down).
put('before 1970', 'p');
setTime('before 1970', '-315619200.75');
put('far future', 'f', 7258118400);
put('fraction', 'n', T0 + 0.999);
put('sub dir/tab\tin sub', 'x', T0);
put('-dash dir/deep\nname', 'y', T0);
fs.symlinkSync('target-a', at('link'));
fs.lutimesSync(at('link'), T0, T0);
fs.chmodSync(at('mode'), 0o644);

const snapshot = (slot) => cliRun('snapshot', slot, tree, '--recursive', '--attributes', '--hash');
snapshot('1');

// ---- the changes ----
for (const name of ['deleted \\ gone', '\xc3\x28 deleted bad utf-8']) fs.unlinkSync(at(name));
put('added\ttab', 'new');
put('\xfe added not utf-8', 'new');
put('-added dash', 'new');
put('sub dir/added\\in sub', 'new');
fs.utimesSync(at('rounding'), T0 + 2, T0 + 2);
fs.utimesSync(at('hour-shift'), T0 + 3600, T0 + 3600);
fs.utimesSync(at('touched'), T0 + 100, T0 + 100);
put('content', 'cc', T0 + 100);
put('kept-time', 'k2', T0); // other bytes, same size, the time put back
fs.chmodSync(at('mode'), 0o600);
const root = process.getuid() === 0;
if (root) fs.chownSync(at('owner'), 1234, 5678);
fs.unlinkSync(at('became-link'));
fs.symlinkSync('rounding', at('became-link'));
fs.lutimesSync(at('became-link'), T0 + 50, T0 + 50);
fs.unlinkSync(at('link'));
fs.symlinkSync('target-b', at('link'));
fs.lutimesSync(at('link'), T0, T0);
put('tab\there', 'changed and longer', T0 + 7200 + 1);
setTime('before 1970', `${-315619200.75 + 86400 * 40}`);
fs.utimesSync(at('far future'), 7258118400 - 3600, 7258118400 - 3600);
fs.utimesSync(at('fraction'), T0 + 1.5, T0 + 1.5);
snapshot('2');

// ---- compare, three ways ----
const oldTable = path.join(work, 'old.tsv');
const newTable = path.join(work, 'new.tsv');
cliRun('export', '1', oldTable);
cliRun('export', '2', newTable);
const lines = (bytes) => bytes.toString('latin1').split('\n').filter((line) => line !== '');
const ofSnapshots = lines(cliRun('compare', '-', '--format', 'tsv', '--quiet'));
const ofExports = lines(cliRun('compare', oldTable, newTable, '-', '--format', 'tsv', '--quiet'));

const connection = await openExports(oldTable, newTable);
const result = await connection.runAndReadAll(compareSql(sourceDir));
const ofDuckDb = result.getRows().map((row) => row.map((field) => field ?? '').join('\t'));

// ---- the same rows ----
const show = (rows) => rows.map((row) => JSON.stringify(row)).join('\n');
check(ofDuckDb.length > 0 && ofDuckDb.join('\n') === ofExports.join('\n'),
  'DuckDB over the exports gives the rows of compare OLD NEW, in their order',
  `DuckDB:\n${show(ofDuckDb)}\ncompare OLD NEW:\n${show(ofExports)}`);
// compare of the slots names each entry by its full path, the exports relative to the folder.
const relative = ofSnapshots.map((row) => {
  const fields = row.split('\t');
  fields[1] = fields[1].replace(`${tree}/`, '');
  return fields.join('\t');
});
const section = (row) => ['added', 'deleted', 'modified'].indexOf(row.split('\t')[0]);
const bySection = (rows) => [...rows].sort((a, b) => section(a) - section(b) || (a < b ? -1 : a > b ? 1 : 0));
check(bySection(relative).join('\n') === bySection(ofExports).join('\n'),
  'the exports compare to the rows of the snapshots themselves',
  `compare of the snapshots:\n${show(bySection(relative))}\ncompare OLD NEW:\n${show(bySection(ofExports))}`);
check(ofExports.every((row, i) => i === 0 || section(ofExports[i - 1]) < section(row) ||
  ofExports[i - 1] < row), 'each section of compare OLD NEW comes in path order');

// The fixture did make every kind of row: a check on the tree, not on the code.
const reasons = new Set(ofExports.flatMap((row) => row.split('\t')[6].split(',')));
const wanted = ['rounding', 'hour-shift', 'touched', 'content', 'content-time-kept', 'mode',
  'type', 'link-target', ...(root ? ['owner', 'group'] : [])];
for (const reason of wanted) check(reasons.has(reason), `a modified row with the reason ${reason}`);
for (const kind of ['added', 'deleted']) {
  check(ofExports.filter((row) => row.startsWith(`${kind}\t`)).length === 4 - (kind === 'deleted' ? 2 : 0),
    `the ${kind} rows`, show(ofExports));
}
for (const [name, times] of [['before 1970', '1959-12-31 23:59:59\t1960-02-09 23:59:59'],
  ['far future', '2200-01-01 00:00:00\t2199-12-31 23:00:00'],
  ['fraction', '2026-01-01 00:00:00\t2026-01-01 00:00:01']]) {
  check(ofExports.some((row) => row.startsWith(`modified\t${name}\t${times}\t`)),
    `the times of ${name}`, show(ofExports));
}
check(ofExports.some((row) => row.includes('\xff\xfe not utf-8') || row.includes('\xfe added')),
  'bytes that are not UTF-8 come through as they are');

// Rows no tree here can make (as root every file reads): a file a hashing side could not
// read, on one side or both, a side hashing without a digest, sizes not held, another kind
// of type; written as tables by hand, the query against compare OLD NEW.
const header = 'path\ttype\tsize\tmtime_ns\tctime_ns\tmode\tuid\tgid\tinode\tdevice\t' +
  'link_count\tlink_target\thash_kind\thash\n';
const row = (name, size, seconds, ctime, kind, hash, type = 'file', mode = '0644') =>
  `${name}\t${type}\t${size}\t${seconds}000000000\t${ctime}\t${mode}\t0\t0\t\t\t\t\t${kind}\t${hash}\n`;
const handOld = path.join(work, 'hand-old.tsv');
const handNew = path.join(work, 'hand-new.tsv');
fs.writeFileSync(handOld, header + row('both-unread', 1, T0, '1', '', 'unreadable') +
  row('fifo', '', T0, '', '', '', 'other') + row('no-size', '', T0, '', '', '') +
  row('now-unread', 1, T0, '1', 'xxh128', 'aa') + row('stat-only', 1, T0, '1', '', '') +
  row('was-unhashed', 1, T0, '', '', ''));
fs.writeFileSync(handNew, header + row('both-unread', 1, T0, '1', '', 'unreadable') +
  row('fifo', '', T0, '', '', '', 'other', '0600') + row('no-size', '', T0 + 5, '', '', '') +
  row('now-unread', 1, T0, '1', '', 'unreadable') + row('stat-only', 1, T0, '1', 'xxh128', 'bb') +
  row('was-unhashed', 1, T0, '1', 'xxh128', 'cc'));
const handExports = lines(cliRun('compare', handOld, handNew, '-', '--format', 'tsv', '--quiet'));
const handConnection = await openExports(handOld, handNew);
const handDuckDb = (await handConnection.runAndReadAll(compareSql(sourceDir))).getRows()
  .map((fields) => fields.map((field) => field ?? '').join('\t'));
check(handDuckDb.join('\n') === handExports.join('\n') && handExports.length === 5,
  'DuckDB and compare OLD NEW agree on what could not be read',
  `DuckDB:\n${show(handDuckDb)}\ncompare OLD NEW:\n${show(handExports)}`);

fs.rmSync(work, { recursive: true, force: true });
console.log(`${checks - failures} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
