-- The rows of `moheng-dircmp-cli compare OLD NEW - --format tsv` for two exports
-- (docs/export-format.md), in the same order: added, deleted, modified, each in path
-- order, with the same eight columns (section, path, old_time, new_time, old_size, new_size,
-- reason, old_path) and the same reasons. Plain SQL that DuckDB, Spark SQL and Trino all
-- run unchanged: a full outer join, CASE, ||, substr, length, lpad, abs, %, CAST.
--
-- Load the two exports as the tables old_listing and new_listing, every column as text,
-- tab-separated, no quoting, first row the header. Paths are bytes, not always UTF-8:
-- read them as ISO-8859-1 (Latin-1), which maps every byte to one character and keeps
-- byte order, and write the output back the same way to get the bytes again.
--
--   DuckDB:
--     CREATE TABLE old_listing AS SELECT * FROM read_csv('old.tsv', delim = '\t',
--         header = true, quote = '', escape = '', all_varchar = true, encoding = 'latin-1');
--     (the same for new_listing), then run this file.
--   Spark SQL:
--     CREATE TABLE old_listing USING csv OPTIONS (path 'old.tsv', sep '\t', header 'true',
--         quote '', escape '', encoding 'ISO-8859-1', inferSchema 'false');
--   Trino (Hive connector, the export's folder as the table's location):
--     CREATE TABLE hive.x.old_listing (path varchar, type varchar, size varchar,
--         mtime_ns varchar, ctime_ns varchar, mode varchar, uid varchar, gid varchar,
--         inode varchar, device varchar, link_count varchar, link_target varchar,
--         hash_kind varchar, hash varchar)
--       WITH (format = 'TEXTFILE', textfile_field_separator = U&'\0009',
--             skip_header_line_count = 1, external_location = 's3://bucket/old/');
--
-- An empty field may come in as NULL or as '' (engines differ): both are taken as "not
-- held". Times compare in whole seconds, as the snapshots hold them; hashes only between
-- two of one kind (compare refuses two tables hashed with different kinds, this query
-- leaves their contents uncompared). The snapshots' attributes are compared where both
-- rows hold them.

WITH sides AS (
    SELECT 0 AS side, path, COALESCE(type, '') AS type, NULLIF(size, '') AS size,
           NULLIF(mtime_ns, '') AS mtime_ns, COALESCE(ctime_ns, '') AS ctime_ns,
           COALESCE(mode, '') AS mode, COALESCE(uid, '') AS uid, COALESCE(gid, '') AS gid,
           COALESCE(link_target, '') AS link_target, COALESCE(hash_kind, '') AS hash_kind,
           COALESCE(hash, '') AS hash
    FROM old_listing
    UNION ALL
    SELECT 1 AS side, path, COALESCE(type, ''), NULLIF(size, ''), NULLIF(mtime_ns, ''),
           COALESCE(ctime_ns, ''), COALESCE(mode, ''), COALESCE(uid, ''), COALESCE(gid, ''),
           COALESCE(link_target, ''), COALESCE(hash_kind, ''), COALESCE(hash, '')
    FROM new_listing
),
-- Whole seconds of mtime_ns, rounded down, cut from the text: exact for any time.
whole AS (
    SELECT s.*,
           CASE WHEN length(digits) > 9
                THEN CAST(substr(digits, 1, length(digits) - 9) AS BIGINT) ELSE 0 END
             AS whole_seconds,
           CASE WHEN length(digits) > 9 THEN substr(digits, length(digits) - 8)
                ELSE digits END AS fraction
    FROM (SELECT sides.*,
                 CASE WHEN substr(mtime_ns, 1, 1) = '-' THEN substr(mtime_ns, 2)
                      ELSE mtime_ns END AS digits
          FROM sides) s
),
seconds AS (
    SELECT w.*,
           CASE WHEN mtime_ns IS NULL THEN NULL
                WHEN substr(mtime_ns, 1, 1) = '-'
                THEN -whole_seconds - CASE WHEN CAST(fraction AS BIGINT) = 0 THEN 0 ELSE 1 END
                ELSE whole_seconds END AS secs
    FROM whole w
),
-- The day and the second of the day; (a - a mod b) / b is exact division in every engine.
days AS (
    SELECT t.*, CAST((secs - second_of_day) / 86400 AS BIGINT) AS day_number
    FROM (SELECT seconds.*, ((secs % 86400) + 86400) % 86400 AS second_of_day
          FROM seconds) t
),
-- The civil date of a day number (days since 1970-01-01), on the proleptic Gregorian
-- calendar, after H. Hinnant's days_from_civil inverse.
era AS (
    SELECT t.*, CAST((z - z_mod) / 146097 AS BIGINT) AS era_number, z_mod AS day_of_era
    FROM (SELECT days.*, day_number + 719468 AS z,
                 (((day_number + 719468) % 146097) + 146097) % 146097 AS z_mod
          FROM days) t
),
year_of_era AS (
    SELECT e.*, CAST((n - n % 365) / 365 AS BIGINT) AS yoe
    FROM (SELECT era.*,
                 day_of_era - CAST((day_of_era - day_of_era % 1460) / 1460 AS BIGINT)
                   + CAST((day_of_era - day_of_era % 36524) / 36524 AS BIGINT)
                   - CAST((day_of_era - day_of_era % 146096) / 146096 AS BIGINT) AS n
          FROM era) e
),
day_of_year AS (
    SELECT y.*,
           day_of_era - (365 * yoe + CAST((yoe - yoe % 4) / 4 AS BIGINT)
                         - CAST((yoe - yoe % 100) / 100 AS BIGINT)) AS doy
    FROM year_of_era y
),
civil AS (
    SELECT t.*,
           doy - CAST((153 * mp + 2 - (153 * mp + 2) % 5) / 5 AS BIGINT) + 1 AS dd,
           CASE WHEN mp < 10 THEN mp + 3 ELSE mp - 9 END AS mm,
           yoe + era_number * 400 + CASE WHEN mp < 10 THEN 0 ELSE 1 END AS yyyy
    FROM (SELECT d.*, CAST((5 * doy + 2 - (5 * doy + 2) % 153) / 153 AS BIGINT) AS mp
          FROM day_of_year d) t
),
-- "YYYY-MM-DD HH:MM:SS", as the snapshots and the report write a time.
timed AS (
    SELECT side, path, type, size, secs, ctime_ns, mode, uid, gid, link_target, hash_kind,
           hash,
           CASE WHEN secs IS NULL THEN ''
                ELSE CASE WHEN yyyy >= 1000 THEN CAST(yyyy AS VARCHAR(20))
                          ELSE lpad(CAST(yyyy AS VARCHAR(20)), 4, '0') END
                     || '-' || lpad(CAST(mm AS VARCHAR(20)), 2, '0')
                     || '-' || lpad(CAST(dd AS VARCHAR(20)), 2, '0')
                     || ' ' || lpad(CAST(CAST((second_of_day - second_of_day % 3600) / 3600
                                                AS BIGINT) AS VARCHAR(20)), 2, '0')
                     || ':' || lpad(CAST(CAST((second_of_day % 3600 - second_of_day % 60) / 60
                                                AS BIGINT) AS VARCHAR(20)), 2, '0')
                     || ':' || lpad(CAST(second_of_day % 60 AS VARCHAR(20)), 2, '0')
           END AS time_text
    FROM civil
),
old_rows AS (SELECT * FROM timed WHERE side = 0),
new_rows AS (SELECT * FROM timed WHERE side = 1),
paired AS (
    SELECT COALESCE(o.path, n.path) AS path,
           o.path IS NOT NULL AS in_old, n.path IS NOT NULL AS in_new,
           o.time_text AS old_time, n.time_text AS new_time, o.secs AS old_secs,
           n.secs AS new_secs, CAST(o.size AS BIGINT) AS old_size,
           CAST(n.size AS BIGINT) AS new_size,
           o.type AS old_type, n.type AS new_type, o.mode AS old_mode, n.mode AS new_mode,
           o.uid AS old_uid, n.uid AS new_uid, o.gid AS old_gid, n.gid AS new_gid,
           o.link_target AS old_target, n.link_target AS new_target,
           o.hash_kind AS old_kind, n.hash_kind AS new_kind, o.hash AS old_hash,
           n.hash AS new_hash, o.ctime_ns AS old_ctime, n.ctime_ns AS new_ctime
    FROM old_rows o FULL OUTER JOIN new_rows n ON o.path = n.path
),
-- What changed between the two rows of a path both hold.
judged AS (
    SELECT p.*,
           old_secs IS NOT NULL AND new_secs IS NOT NULL AND old_secs <> new_secs
             AS time_changed,
           old_type <> '' AND new_type <> '' AND old_type <> new_type AS type_changed,
           old_type <> '' AND new_type <> '' AND old_type <> 'link' AND new_type <> 'link'
             AND old_mode <> new_mode AS mode_changed,
           old_type <> '' AND new_type <> '' AND old_uid <> new_uid AS owner_changed,
           old_type <> '' AND new_type <> '' AND old_gid <> new_gid AS group_changed,
           old_type = 'link' AND new_type = 'link' AND old_target <> new_target
             AS target_changed,
           old_kind <> '' AND old_kind = new_kind AND old_hash <> new_hash AS hash_changed,
           -- A file that one hashing side could not read, or neither could.
           ((old_kind = '' AND old_hash = 'unreadable')
            OR (new_kind = '' AND new_hash = 'unreadable')
            OR ((old_hash = '') <> (new_hash = '')))
             AND (old_hash <> '' OR old_ctime <> '') AND (new_hash <> '' OR new_ctime <> '')
             AS unreadable
    FROM paired p
    WHERE in_old AND in_new
),
-- The time reason of a modified row: rounding (same size, at most 2 s apart), hour-shift
-- (same size, a whole number of hours up to 24, within 2 s), touched (same size), content.
explained AS (
    SELECT j.*,
           CASE WHEN unreadable THEN 'unreadable'
                WHEN old_time = new_time THEN
                     CASE WHEN hash_changed THEN 'content-time-kept' ELSE '' END
                WHEN hash_changed THEN 'content'
                WHEN old_size IS NULL OR new_size IS NULL THEN ''
                WHEN old_size <> new_size THEN 'content'
                WHEN old_secs IS NULL OR new_secs IS NULL THEN ''
                WHEN abs(old_secs - new_secs) <= 2 THEN 'rounding'
                WHEN abs(old_secs - new_secs) >= 3598 AND abs(old_secs - new_secs) <= 86402
                     AND (abs(old_secs - new_secs) % 3600 <= 2
                          OR 3600 - abs(old_secs - new_secs) % 3600 <= 2) THEN 'hour-shift'
                ELSE 'touched' END AS time_reason
    FROM judged j
    WHERE time_changed OR type_changed OR mode_changed OR owner_changed OR group_changed
          OR target_changed OR hash_changed OR unreadable
),
report AS (
    SELECT 1 AS section_order, 'added' AS section, path, '' AS old_time, new_time,
           '' AS old_size, COALESCE(CAST(new_size AS VARCHAR(20)), '') AS new_size,
           '' AS reason
    FROM paired WHERE NOT in_old
    UNION ALL
    SELECT 2, 'deleted', path, old_time, '', COALESCE(CAST(old_size AS VARCHAR(20)), ''), '', ''
    FROM paired WHERE NOT in_new
    UNION ALL
    SELECT 3, 'modified', path, old_time, new_time,
           COALESCE(CAST(old_size AS VARCHAR(20)), ''), COALESCE(CAST(new_size AS VARCHAR(20)), ''),
           substr(CASE WHEN time_reason <> '' THEN ',' || time_reason ELSE '' END
                  || CASE WHEN type_changed THEN ',type' ELSE '' END
                  || CASE WHEN mode_changed THEN ',mode' ELSE '' END
                  || CASE WHEN owner_changed THEN ',owner' ELSE '' END
                  || CASE WHEN group_changed THEN ',group' ELSE '' END
                  || CASE WHEN target_changed THEN ',link-target' ELSE '' END, 2)
    FROM explained
)
SELECT section, path, old_time, new_time, old_size, new_size, reason, '' AS old_path
FROM report
ORDER BY section_order, path;
