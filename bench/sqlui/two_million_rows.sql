-- A table of 2,000,000 rows for the benchmark of opening a large table (made
-- only when the benchmark runs and the table is missing). The server
-- estimates its size past a million rows, so the table view counts it only
-- when asked.
CREATE TABLE IF NOT EXISTS sqlui_two_million (
  id INT NOT NULL PRIMARY KEY,
  name VARCHAR(60) NOT NULL,
  amount DECIMAL(12,2) NULL,
  created DATETIME NULL,
  note VARCHAR(100) NULL,
  ref INT NULL
) ENGINE=InnoDB;
INSERT INTO sqlui_two_million
SELECT seq, CONCAT('row ', LPAD(seq, 7, '0')), seq * 0.25,
       DATE_ADD('2020-01-01 00:00:00', INTERVAL seq MINUTE), REPEAT('x', 1 + seq % 40), seq % 997
FROM seq_1_to_2000000;
ANALYZE TABLE sqlui_two_million;
