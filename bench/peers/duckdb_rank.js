// The ranking by DuckDB on all threads: the bytes of LC_ALL=C sort -s -k2,2nr -k10,10n LOG. Its
// sort is not stable, so the lines are loaded into a table with both keys cast and ordered by
// them and by the row's place in the file. Usage: node duckdb_rank.js LOG OUT
const { DuckDBInstance } = require("@duckdb/node-api");
const [log, out] = process.argv.slice(2);
(async () => {
  const db = await DuckDBInstance.create(":memory:");
  const con = await db.connect();
  await con.run(`CREATE TABLE t AS SELECT line, CAST(split_part(line, ' ', 2) AS BIGINT) AS score,
      CAST(split_part(line, ' ', 10) AS BIGINT) AS tiekey
    FROM read_csv('${log}', columns = {'line': 'VARCHAR'}, delim = '\x1f', quote = '', escape = '',
                  header = false, auto_detect = false)`);
  await con.run(`COPY (SELECT line FROM t ORDER BY score DESC, tiekey, rowid) TO '${out}'
    (FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER '\x1f')`);
})().catch((e) => { console.error(e.message); process.exit(1); });
