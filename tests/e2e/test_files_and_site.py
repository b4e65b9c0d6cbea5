"""End to end: the save file against planted links, a notice file that is a
FIFO, the update check against a site that never answers, and the rules of
MZQ_SITE."""

import http.server
import os
import pty
import select
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

import tmux_game
from tmux_game import GameTestCase


class SaveFile(GameTestCase):
    def test_links_are_not_followed_and_the_mode_is_kept(self):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        with open(os.path.join(work, "victim.txt"), "w") as f:
            f.write("keep me")
        os.symlink("victim.txt", os.path.join(work, "userdata.txt.tmp"))  # the name saves once used
        with open(os.path.join(work, "userdata.txt"), "w") as f:
            f.write("old00")
        os.chmod(os.path.join(work, "userdata.txt"), 0o600)
        g = self.game(workdir=work)
        code = g.login()
        g.wait_for("冷知识")
        g.keys("0")
        g.wait_for("./file/userdata.txt修改已生效:" + code)
        self.assertEqual(g.file("userdata.txt"), code.encode())
        self.assertEqual(g.file("victim.txt"), b"keep me")
        self.assertTrue(os.path.islink(os.path.join(work, "userdata.txt.tmp")))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(work, "userdata.txt")).st_mode), 0o600)
        saved = sorted(n for n in os.listdir(work) if n.startswith("userdata"))
        self.assertEqual(saved, ["userdata.txt", "userdata.txt.tmp"])  # nothing left behind
        g.keys("C-c")
        self.assertEqual(g.status(), 130)


class NoticeFile(GameTestCase):
    def test_a_fifo_counts_as_a_missing_file(self):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        os.mkdir(os.path.join(work, "strings"))
        os.mkfifo(os.path.join(work, "strings", "notice1.mzq"))
        with open(os.path.join(work, "strings", "notice2.mzq"), "wb") as f:
            f.write(b"page-two-heading!second\n")
        g = self.game(workdir=work)
        g.login()
        g.wait_for("冷知识")
        g.keys("C-z")
        g.wait_for("下一页 D")  # page 1 shows, empty, at once
        g.keys("d")
        g.wait_for("second")
        g.keys("x")
        g.wait_for("冷知识")
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")


class SilentSite:
    """A site that accepts connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()
        self.address = "http://127.0.0.1:%d" % self.sock.getsockname()[1]

    def _accept(self):
        while True:
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


def curl_of(game_pid, timeout=10.0):
    """The curl the game started, once it runs."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = subprocess.run(["pgrep", "-P", str(game_pid), "curl"], capture_output=True,
                             text=True).stdout.split()
        if out:
            return int(out[0])
        time.sleep(0.05)
    raise AssertionError("no curl started")


def gone(pid, timeout=2.0):
    """True once `pid` no longer exists, not even unreaped."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z" and time.time() + 0.1 > deadline:
                    return False
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


class UpdateCheck(GameTestCase):
    def test_every_way_out_during_the_check_ends_curl(self):
        site = SilentSite()
        try:
            for way, status in [("C-c", 130), (signal.SIGTERM, 128 + signal.SIGTERM)]:
                g = self.game(env={"MZQ_SITE": site.address})
                g.login(answer="1")
                g.wait_for("资源加载中")
                game = g.pid()
                curl = curl_of(game)
                start = time.time()
                if way == "C-c":
                    g.keys("C-c")
                else:
                    os.kill(game, way)
                self.assertEqual(g.status(), status, way)
                self.assertLess(time.time() - start, 5, way)  # not after curl's own 10 s
                self.assertTrue(gone(curl), way)
                self.assertEqual(g.terminal_restored(), "", way)
        finally:
            site.close()


class SiteSetting(GameTestCase):
    def run_in_pty(self, site):
        """Runs the game on a pty with MZQ_SITE=site; (status, what the
        terminal got, stderr)."""
        master, slave = pty.openpty()
        env = dict(os.environ, MZQ_SITE=site, TERM="xterm-256color")
        p = subprocess.Popen([tmux_game.BINARY], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                             env=env, cwd=tempfile.mkdtemp(prefix="mzq-e2e-"))
        os.close(slave)
        got = b""
        try:
            err = p.communicate(timeout=5)[1]
        except subprocess.TimeoutExpired:
            p.kill()
            err = p.communicate()[1]
        while select.select([master], [], [], 0.1)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        os.close(master)
        return p.returncode, got, err.decode()

    def test_a_setting_that_is_no_web_address_stops_before_the_terminal(self):
        for site in ["file:///etc/passwd", "gopher://example.com", " http://127.0.0.1", "http://"]:
            status, terminal, err = self.run_in_pty(site)
            self.assertEqual(status, 2, site)
            self.assertIn("MZQ_SITE", err, site)
            self.assertEqual(terminal, b"", site)  # the terminal was not touched

    def test_the_scheme_in_capitals_is_a_web_address(self):
        class News(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "1")
                self.end_headers()
                self.wfile.write(b"3")

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), News)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            g = self.game(env={"MZQ_SITE": "HTTP://127.0.0.1:%d/" % server.server_port})
            g.login(answer="1")
            g.wait_for("最新版本:v1.1.1(请前往官网更新)")
            self.assertEqual(g.file("data.txt"), b"3")
        finally:
            server.shutdown()

    def test_a_failed_fetch_leaves_no_update_file(self):
        class Missing(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_error(404)

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Missing)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            # Nothing listens on the discard port; the other site has no such file.
            for site in ["http://127.0.0.1:9", "http://127.0.0.1:%d" % server.server_port]:
                g = self.game(env={"MZQ_SITE": site})
                g.login(answer="1")
                g.wait_for("冷知识")
                self.assertIsNone(g.file("data.txt"), site)
        finally:
            server.shutdown()


if __name__ == "__main__":
    tmux_game.main()
