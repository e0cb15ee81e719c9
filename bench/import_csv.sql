-- What quorin import does from CSV, by the sqlite3 command: the export's
-- CSV of the downloads (dload.csv, its header row skipped) into a table
-- indexed by the key field, in one transaction.
--   sqlite3 import.sqlite < import_csv.sql
BEGIN;
CREATE TABLE dload(position INT, record_length INT, library INT, category INT,
                   file_name TEXT COLLATE NOCASE, file_size INT, uploader TEXT,
                   upload_date TEXT, last_download_date TEXT, downloads INT, extra TEXT,
                   description TEXT, raw TEXT);
CREATE INDEX dload_key ON dload(file_name);
.import --csv --skip 1 dload.csv dload
COMMIT;
