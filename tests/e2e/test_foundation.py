"""End to end: options, login, the hub, saving, the update check, and the
terminal given back on every way out."""

import http.server
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import tmux_game
from tmux_game import GameTestCase


class Options(GameTestCase):
    def run_game(self, *args):
        return subprocess.run([tmux_game.BINARY, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=10)

    def test_help_version_and_unknown_option(self):
        r = self.run_game("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage: mzq", r.stdout)
        self.assertNotIn("\x1b", r.stdout)  # the terminal is not touched
        r = self.run_game("--version")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "mzq %s\n" % tmux_game.version())
        # Unknown or extra words: the usage on standard error, status 2.
        for args in [("--bogus",), ("extra",), ("--version", "extra"), ("--help", "extra"),
                     ("extra", "--version"), ("--version", "--version"), ("--help", "--version"),
                     ("--headless", "--help"), ("--record",), ("--speed", "fast")]:
            r = self.run_game(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("usage: mzq", r.stderr, args)
            self.assertEqual(r.stdout, "", args)

    def test_help_and_version_that_cannot_be_written_fail(self):
        for option in ("--help", "--version"):
            with open("/dev/full", "w") as full:
                r = subprocess.run([tmux_game.BINARY, option], stdout=full, stderr=subprocess.PIPE,
                                   text=True, stdin=subprocess.DEVNULL, timeout=10)
            self.assertEqual(r.returncode, 1, option)
            self.assertIn("could not be written", r.stderr, option)

    def test_not_a_terminal(self):
        r = self.run_game()
        self.assertEqual(r.returncode, 1)
        self.assertIn("terminal", r.stderr)


class LoginAndHub(GameTestCase):
    def test_a_control_string_with_a_line_end_in_it_is_no_typed_line(self):
        g = self.game()
        s = g.wait_for(re.compile(r"初始存档码:\S{5}"))
        code = re.search(r"初始存档码:(\S{5})", s).group(1)
        # A DCS whose body holds a CR, as a terminal's reply may: swallowed whole.
        g._tmux("send-keys", "-t", "g", "-H", *("%02x" % b for b in b"\x1bPab\rcd\x1b\\"))
        g.type(code)
        g.wait_for("是否允许游戏访问您的网络")
        self.assertNotIn("cd", g.screen())  # nothing of the body was typed
        g.type("0")
        s = g.wait_for("冷知识:按下Ctrl+E即可进入控制台!")
        self.assertIn("第一章节:矩阵探秘(冒险中)", s)  # the fresh code, as typed
        self.assertNotIn("读入数据错误", s)

    def test_fresh_login_hub_and_save(self):
        g = self.game()
        s = g.wait_for("初始存档码:")
        self.assertIn("新·咕噜迷阵记", s)
        self.assertIn("当前版本:" + tmux_game.version(), s)
        code = g.login()
        s = g.wait_for("冷知识:按下Ctrl+E即可进入控制台!")
        for line, colour in [("请选择想要游玩的章节:", 8), ("第一章节:矩阵探秘(冒险中)", 12),
                             ("第二章节:暂未解锁(0/7)", 8), ("第三章节:暂未解锁(0/16)", 8),
                             ("成就列表:按下数字9查看", 7), ("按字母S进入阿呱的良心商店!", 6),
                             ("想要查看游戏动态?按Ctrl+Z查看公告或按G进入官网!", 9),
                             ("冷知识:按下Ctrl+E即可进入控制台!", 14),
                             ("按数字0对游戏进度进行存档", 13), ("当前版本:" + tmux_game.version(), 14),
                             ("咕", 4), ("新", 14)]:
            self.assertIn(line, s)
            self.assertEqual(g.colour_of(line), colour, line)
        self.assertNotIn("最新版本", s)
        self.assertIsNone(g.file("data.txt"))  # no network use was allowed
        g.keys("0")
        g.wait_for("./file/userdata.txt修改已生效:" + code)
        self.assertEqual(g.colour_of("./file/userdata.txt修改已生效:"), 4)
        self.assertEqual(g.file("userdata.txt"), code.encode())
        g.wait_gone("修改已生效")  # the hub comes back after a second
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")

    def test_code_and_answer_on_one_line(self):
        g = self.game()
        g.wait_for("初始存档码:")
        g.type("Rc510 0")  # 50 coins, progress 3, achievements 1 and 3, the gun
        g.wait_for("第二章节:暂未解锁(3/7)")
        g.keys("0")
        g.wait_for("修改已生效:Rc510")


class WaysOut(GameTestCase):
    def test_bad_code_exits_1_after_its_messages(self):
        flags, progress = "读入数据错误,请检查你的输入", "读入存档码错误,代码:0x01"
        for code, said in [("0h000", [progress]), ("x0", [flags, flags, progress])]:
            with self.subTest(code=code):
                g = self.game()
                g.wait_for("初始存档码:")
                g.type(code)
                g.wait_for(progress)
                self.assertEqual(g.status(), 1)
                self.assertEqual(g.terminal_restored(), "")
                # Every line is said again on the normal screen, in order.
                lines = [l for l in g.lines() if l.strip()]
                self.assertEqual(lines, said)

    def test_ctrl_c_at_login(self):
        g = self.game()
        g.wait_for("初始存档码:")
        g.type("x7", enter=False)
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")

    def test_signals(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            g = self.game()
            g.login()
            g.wait_for("冷知识")
            os.kill(g.pid(), sig)
            self.assertEqual(g.status(), 128 + sig, sig)
            self.assertEqual(g.terminal_restored(), "", sig)


class _Site(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        if self.path != "/mzq/data.txt":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


class DownloadPage(GameTestCase):
    def test_g_opens_the_download_page_with_an_argument_vector(self):
        # A stand-in opener first on PATH records the arguments it was given.
        # Were the address handed to a shell, its ";" would run "touch".
        stubs = tempfile.mkdtemp(prefix="mzq-opener-")
        self.addCleanup(shutil.rmtree, stubs, True)
        argv = os.path.join(stubs, "argv")
        opener = os.path.join(stubs, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\0' \"$@\" >%s.tmp && mv %s.tmp %s\n" % (argv, argv, argv))
        os.chmod(opener, 0o755)
        site = "http://127.0.0.1:9/x;touch${IFS}pwned;"
        g = self.game(env={"PATH": stubs + os.pathsep + os.environ["PATH"], "MZQ_SITE": site})
        g.login()
        g.wait_for("冷知识")
        g.keys("g")
        deadline = time.time() + 10
        while not os.path.exists(argv) and time.time() < deadline:
            time.sleep(0.05)
        with open(argv, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:-1], [(site + "/mzq/down.html").encode()])
        self.assertIsNone(g.file("pwned"))
        g.wait_for("冷知识")  # the hub goes on without waiting for the browser
        g.keys("C-c")
        self.assertEqual(g.status(), 130)


class UpdateCheck(GameTestCase):
    def test_only_a_first_line_of_3_is_news(self):
        server = http.server.HTTPServer(("127.0.0.1", 0), _Site)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        site = "http://127.0.0.1:%d" % server.server_port
        try:
            for body, news in [(b"3", True), (b"4", False), (b"3 ", False), (b"3\r\nmore\n", True)]:
                _Site.body = body
                g = self.game(env={"MZQ_SITE": site})
                g.login(answer="1")
                s = g.wait_for("冷知识")
                self.assertEqual("最新版本:v1.1.1(请前往官网更新)" in s, news, body)
                if news:
                    self.assertEqual(g.colour_of("最新版本"), 12)
                self.assertEqual(g.file("data.txt"), body)
        finally:
            server.shutdown()


if __name__ == "__main__":
    tmux_game.main()
