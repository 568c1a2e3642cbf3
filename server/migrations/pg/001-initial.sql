-- The registry shared by every relay host: sessions, engineers and the audit.
-- Each file runs inside the transaction the relay opens for the migrations: no BEGIN or COMMIT.
CREATE TABLE sessions(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  host TEXT NOT NULL,  -- the relay host that registered it
  number TEXT NOT NULL,
  port INTEGER NOT NULL,
  key_type TEXT NOT NULL,
  key TEXT NOT NULL,
  version TEXT NOT NULL,
  serials TEXT NOT NULL,
  source TEXT NOT NULL,
  created BIGINT NOT NULL,
  deadline BIGINT NOT NULL,
  claim_deadline BIGINT NOT NULL,
  state TEXT NOT NULL,
  engineer TEXT NOT NULL,
  reason TEXT NOT NULL,
  claimed_at BIGINT NOT NULL,
  held_at BIGINT NOT NULL,
  ended_at BIGINT NOT NULL);
-- The database itself refuses a second open record with the same number on any host, the same
-- forward port on one host, or the same key.
CREATE UNIQUE INDEX sessions_open_number ON sessions(number) WHERE ended_at = 0;
CREATE UNIQUE INDEX sessions_open_port ON sessions(host, port) WHERE ended_at = 0;
CREATE UNIQUE INDEX sessions_open_key ON sessions(key) WHERE ended_at = 0;
CREATE INDEX sessions_key ON sessions(key);
CREATE INDEX sessions_ended ON sessions(ended_at);
CREATE TABLE engineers(
  name TEXT PRIMARY KEY,
  key_type TEXT NOT NULL,
  key TEXT NOT NULL UNIQUE,
  added BIGINT NOT NULL);
CREATE TABLE audit(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  host TEXT NOT NULL,  -- the relay host that wrote it
  time BIGINT NOT NULL,
  event TEXT NOT NULL,
  number TEXT NOT NULL,
  engineer TEXT NOT NULL,
  source TEXT NOT NULL,
  version TEXT NOT NULL,
  serials TEXT NOT NULL,
  detail TEXT NOT NULL);
CREATE INDEX audit_event ON audit(event, time);
CREATE INDEX audit_source ON audit(source, event, time);
CREATE INDEX audit_engineer ON audit(engineer, event, time);
