// The ranking by Polars, streaming, as fast as it goes on all cores: the bytes of
// LC_ALL=C sort -s -k2,2nr -k10,10n LOG. Each line is read whole as one column (a separator and a
// quote byte that never occur), the sort keeps the order of equal keys, and nothing is quoted on
// the way out. Usage: node polars_rank.js LOG OUT
const pl = require("nodejs-polars");
const [log, out] = process.argv.slice(2);
const fields = pl.col("line").str.split(" ");
pl.scanCSV(log, { hasHeader: false, sep: "\x1f", quoteChar: "\x1e" }).rename({ column_1: "line" })
  .withColumns(fields.lst.get(1).cast(pl.Int64).alias("score"), fields.lst.get(9).cast(pl.Int64).alias("tiekey"))
  .sort({ by: ["score", "tiekey"], descending: [true, false], maintainOrder: true })
  .select("line")
  .sinkCSV(out, { includeHeader: false, quoteStyle: "never" })
  .collectSync({ streaming: true });
