-- A table of 1,000,000 rows for the table view's benchmark (made only when
-- the benchmark runs and the table is missing).
CREATE TABLE IF NOT EXISTS sqlui_million (
  id INT NOT NULL PRIMARY KEY,
  name VARCHAR(60) NOT NULL,
  amount DECIMAL(12,2) NULL,
  created DATETIME NULL,
  note VARCHAR(100) NULL,
  ref INT NULL
) ENGINE=InnoDB;
INSERT INTO sqlui_million
SELECT seq, CONCAT('row ', LPAD(seq, 7, '0')), seq * 0.25,
       DATE_ADD('2020-01-01 00:00:00', INTERVAL seq MINUTE), REPEAT('x', 1 + seq % 40), seq % 997
FROM seq_1_to_1000000;
ANALYZE TABLE sqlui_million;
