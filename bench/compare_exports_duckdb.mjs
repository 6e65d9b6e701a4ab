// DuckDB over two exports through docs/compare.sql, for bench/compare_exports_bench.py: the
// rows of each section, counted.
//
//     node compare_exports_duckdb.mjs SOURCE_DIR OLD NEW
import { compareSql, openExports } from '../tests/duckdb/exports.mjs';

const [sourceDir, oldTable, newTable] = process.argv.slice(2);
const connection = await openExports(oldTable, newTable);
const query = compareSql(sourceDir).replace(/;\s*$/, '');
const counted = await connection.runAndReadAll(
  `SELECT section, count(*) FROM (${query}) GROUP BY section ORDER BY section`);
console.log(JSON.stringify(Object.fromEntries(
  counted.getRows().map(([section, count]) => [section, Number(count)]))));
