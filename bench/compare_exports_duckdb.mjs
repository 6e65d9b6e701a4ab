// DuckDB over two exports through docs/compare.sql, for bench/compare_exports_bench.py: the
// rows of each section, counted. Run from tests/duckdb, where scripts/setup.sh installs
// @duckdb/node-api.
//
//     node compare_exports_duckdb.mjs COMPARE_SQL OLD NEW
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [sqlFile, oldTable, newTable] = process.argv.slice(2);
const resolve = createRequire(path.join(process.cwd(), 'package.json')).resolve;
const { DuckDBInstance } = await import(pathToFileURL(resolve('@duckdb/node-api')).href);
const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
const quoted = (file) => `'${file.replaceAll("'", "''")}'`;
for (const [table, file] of [['old_listing', oldTable], ['new_listing', newTable]]) {
  await connection.run(`CREATE TABLE ${table} AS SELECT * FROM read_csv(${quoted(file)}, ` +
    "delim = '\t', header = true, quote = '', escape = '', all_varchar = true, " +
    "encoding = 'latin-1')");
}
const query = fs.readFileSync(sqlFile, 'utf8').replace(/;\s*$/, '');
const counted = await connection.runAndReadAll(
  `SELECT section, count(*) FROM (${query}) GROUP BY section ORDER BY section`);
console.log(JSON.stringify(Object.fromEntries(
  counted.getRows().map(([section, count]) => [section, Number(count)]))));
