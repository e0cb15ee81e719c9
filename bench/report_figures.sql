-- The figures quorin report gives, by SQL over SQLite's copies of the three
-- databases (bench_export_sqlite), run in the folder that holds them:
--   sqlite3 data.sqlite < report_figures.sql
-- The first five rows are the report's first five summary lines (four of
-- the downloads, one of the mail), word for word, so that the benchmark
-- can check the report against them; the rest are the page's charts and top lists (ten entries,
-- the report's default).
--
-- Day numbers count from 1 January 1900 (day 1), and the host takes 1900
-- for a leap year: day 60 is 29 February 1900, and from day 61 on a day is
-- one fewer Gregorian days after 31 December 1899 than its number says.
ATTACH 'email.sqlite' AS mail;
ATTACH 'account.sqlite' AS accounts;
.headers off
.mode list

-- The conversion, as a table of every day number a record holds.
CREATE TEMP TABLE days AS
  WITH used(n) AS (SELECT uploaded_day FROM dload UNION SELECT sent_day FROM email
                   UNION SELECT last_logon_day FROM account)
  SELECT n, CASE WHEN n <= 59 THEN date('1899-12-31', '+' || n || ' days')
                 WHEN n = 60 THEN '1900-02-29'
                 ELSE date('1899-12-30', '+' || n || ' days') END AS iso
  FROM used WHERE n > 0;
CREATE TEMP TABLE months AS SELECT n, substr(iso, 1, 7) AS month FROM days;

-- Sizes as the report gives them to a reader: below 1 KB in bytes, else
-- in the largest of KB, MB, GB and TB (1024 each) that leaves at least 1,
-- to one decimal rounded half up, 1024.0 of a unit written as 1.0 of the
-- next.
CREATE TEMP TABLE size_values AS
  SELECT sum(max(size, 0)) AS b FROM dload UNION SELECT max(max(size, 0)) FROM dload;
CREATE TEMP TABLE size_texts AS
  WITH u AS (SELECT b, CASE WHEN b < 1048576 THEN 1 WHEN b < 1073741824 THEN 2
                            WHEN b < 1099511627776 THEN 3 ELSE 4 END AS k FROM size_values),
       v AS (SELECT b, k, CASE k WHEN 1 THEN 1024 WHEN 2 THEN 1048576 WHEN 3 THEN 1073741824
                                 ELSE 1099511627776 END AS unit FROM u),
       w AS (SELECT b, k, b / unit AS whole, ((b % unit) * 10 + unit / 2) / unit AS tenths FROM v),
       x AS (SELECT b, k, whole + (tenths = 10) AS whole,
                    CASE WHEN tenths = 10 THEN 0 ELSE tenths END AS tenths FROM w),
       y AS (SELECT b, CASE WHEN whole = 1024 AND k < 4 THEN k + 1 ELSE k END AS k,
                    CASE WHEN whole = 1024 AND k < 4 THEN 1 ELSE whole END AS whole, tenths FROM x)
  SELECT b, CASE WHEN b < 1024 THEN b || CASE WHEN b = 1 THEN ' byte' ELSE ' bytes' END
                 ELSE whole || '.' || tenths || ' ' ||
                      CASE k WHEN 1 THEN 'KB' WHEN 2 THEN 'MB' WHEN 3 THEN 'GB' ELSE 'TB' END
            END AS text
  FROM y;

-- Summary lines.
SELECT 'files: ' || c || ', ' || (SELECT text FROM size_texts WHERE size_texts.b = t.b) || ', ' ||
       d || ' downloads, uploaded ' ||
       (SELECT iso FROM days WHERE n = lo) || ' to ' || (SELECT iso FROM days WHERE n = hi) ||
       ', ' || nd || ' with no date'
FROM (SELECT count(*) AS c, sum(max(size, 0)) AS b, sum(max(dls, 0)) AS d,
             min(nullif(uploaded_day, 0)) AS lo, max(uploaded_day) AS hi,
             sum(uploaded_day = 0) AS nd FROM dload) AS t;
SELECT 'largest: ' || name || ', ' ||
       (SELECT text FROM size_texts WHERE size_texts.b = max(size, 0)) || ', Library ' || lib
FROM dload ORDER BY max(size, 0) DESC, name COLLATE NOCASE, name COLLATE BINARY, seq LIMIT 1;
SELECT 'most downloaded: ' || name || ', ' || max(dls, 0) || ' downloads, Library ' || lib
FROM dload ORDER BY max(dls, 0) DESC, name COLLATE NOCASE, name COLLATE BINARY, seq LIMIT 1;
SELECT 'busiest library: Library ' || lib || ', ' || sum(max(dls, 0)) || ' downloads of ' ||
       count(*) || ' files'
FROM dload GROUP BY lib ORDER BY sum(max(dls, 0)) DESC, lib LIMIT 1;

SELECT 'messages: ' || c || ', ' || new || ' new, ' || (c - new) || ' read, sent ' ||
       (SELECT iso FROM days WHERE n = lo) || ' to ' || (SELECT iso FROM days WHERE n = hi) ||
       ', ' || nd || ' with no date'
FROM (SELECT count(*) AS c, sum(new_mail <> 0) AS new, min(nullif(sent_day, 0)) AS lo,
             max(sent_day) AS hi, sum(sent_day = 0) AS nd FROM email);
SELECT 'accounts: ' || c || ', last on ' || (SELECT iso FROM days WHERE n = lo) || ' to ' ||
       (SELECT iso FROM days WHERE n = hi) || ', ' || nd || ' never or with no date'
FROM (SELECT count(*) AS c, min(nullif(last_logon_day, 0)) AS lo, max(last_logon_day) AS hi,
             sum(last_logon_day = 0) AS nd FROM account);
-- Charts: uploads, mail new and read, and logons per month; files, bytes
-- and downloads per library and per category; accounts per computer type.
SELECT m.month, count(*) FROM dload JOIN months m ON m.n = uploaded_day GROUP BY m.month;
SELECT m.month, sum(new_mail <> 0), sum(new_mail = 0)
FROM email JOIN months m ON m.n = sent_day GROUP BY m.month;
SELECT m.month, count(*) FROM account JOIN months m ON m.n = last_logon_day GROUP BY m.month;
SELECT lib, count(*), sum(max(dls, 0)), sum(max(size, 0)) FROM dload GROUP BY lib;
SELECT cat, count(*), sum(max(dls, 0)), sum(max(size, 0)) FROM dload GROUP BY cat;
SELECT min(computer_type_byte & 15, 8), count(*) FROM account GROUP BY 1;
SELECT count(*) FROM dload WHERE dls < 0;

-- Top lists: most downloaded, largest, newest, and the uploaders by files.
SELECT name, uploader, lib, cat, max(dls, 0) FROM dload
ORDER BY max(dls, 0) DESC, name COLLATE NOCASE, name COLLATE BINARY, seq LIMIT 10;
SELECT name, uploader, lib, cat, max(size, 0) FROM dload
ORDER BY max(size, 0) DESC, name COLLATE NOCASE, name COLLATE BINARY, seq LIMIT 10;
SELECT name, uploader, lib, cat, uploaded_day FROM dload WHERE uploaded_day <> 0
ORDER BY uploaded_day DESC, name COLLATE NOCASE, name COLLATE BINARY, seq LIMIT 10;
SELECT min(uploader), count(*), sum(max(dls, 0)), sum(max(size, 0)) FROM dload
GROUP BY uploader COLLATE NOCASE ORDER BY count(*) DESC, min(uploader) COLLATE NOCASE LIMIT 10;
