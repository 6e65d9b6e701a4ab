// Two exports opened in DuckDB as the tables docs/compare.sql reads, every column text and
// every byte one Latin-1 character; and that query. For the test beside this file and
// bench/compare_exports_bench.py.
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';
import path from 'node:path';

const quoted = (file) => `'${file.replaceAll("'", "''")}'`;

export async function openExports(oldTable, newTable) {
  const db = await DuckDBInstance.create(':memory:');
  const connection = await db.connect();
  for (const [table, file] of [['old_listing', oldTable], ['new_listing', newTable]]) {
    await connection.run(`CREATE TABLE ${table} AS SELECT * FROM read_csv(${quoted(file)}, ` +
      "delim = '\t', header = true, quote = '', escape = '', all_varchar = true, " +
      "encoding = 'latin-1')");
  }
  return connection;
}

export const compareSql = (sourceDir) =>
  fs.readFileSync(path.join(sourceDir, 'docs/compare.sql'), 'utf8');
