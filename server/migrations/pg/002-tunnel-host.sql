-- The host whose sshd holds a session's forward, so that an engineer's command that lands on
-- another host can be sent there. A kit's tunnel may come back through any host, with the port
-- it was given at registration: that port must be free on every host, not only the one that
-- registered it.
ALTER TABLE sessions ADD COLUMN tunnel_host TEXT NOT NULL DEFAULT '';
DROP INDEX sessions_open_port;
CREATE UNIQUE INDEX sessions_open_port ON sessions(port) WHERE ended_at = 0;
