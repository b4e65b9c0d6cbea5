"""End to end in a GBK locale: what the game writes to the terminal, and what
it says again on the normal screen when it stops, are GBK bytes."""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import tmux_game


def gbk(text):
    return text.encode("gbk")


class PtyGame:
    """The game on a pty of its own, read byte for byte: tmux would decode the
    bytes for its own screen, and here the bytes are what is tested."""

    def __init__(self, env):
        self.dir = tempfile.mkdtemp(prefix="mzq-gbk-")
        self.out = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 100, 0, 0))
                os.chdir(self.dir)
                os.execve(tmux_game.BINARY, [tmux_game.BINARY], env)
            finally:
                os._exit(127)

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # the game ended and the pty closed
            return False
        self.out += chunk
        return bool(chunk)

    def wait_for(self, pattern, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            m = re.search(pattern, self.out)
            if m:
                return m
            self.read(0.05)
        raise AssertionError("timed out waiting for %r; got %r" % (pattern, self.out[-600:]))

    def send(self, data):
        os.write(self.fd, data)

    def status(self, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.read(0.05)  # keep the pty drained so that the game can finish writing
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                while self.read(0.1):
                    pass
                return os.waitstatus_to_exitcode(status)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError("the game did not end; got %r" % self.out[-600:])

    def close(self):
        os.close(self.fd)
        shutil.rmtree(self.dir, ignore_errors=True)


class GbkLocale(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A locale of our own (LOCPATH), so that none needs installing system-wide.
        cls.locales = tempfile.mkdtemp(prefix="mzq-locales-")
        subprocess.run(["localedef", "-i", "zh_CN", "-f", "GBK",
                        os.path.join(cls.locales, "zh_CN.GBK")], capture_output=True)
        if not os.path.isdir(os.path.join(cls.locales, "zh_CN.GBK")):
            raise AssertionError("localedef could not build zh_CN.GBK (the locales package?)")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locales, ignore_errors=True)

    def game(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LOCPATH": self.locales, "LC_ALL": "zh_CN.GBK", "LANG": "zh_CN.GBK",
               "ASAN_OPTIONS": "abort_on_error=0:print_stacktrace=1"}
        g = PtyGame(env)
        self.addCleanup(g.close)
        return g

    def test_login_and_hub_are_gbk(self):
        g = self.game()
        code = g.wait_for(re.escape(gbk("初始存档码:")) + rb"(\S{5})").group(1)
        self.assertIn(gbk("当前版本:" + tmux_game.version()), g.out)
        self.assertIn(gbk("请输入读档码(./file/userdata.txt)"), g.out)
        self.assertNotIn("初始存档码".encode(), g.out)  # no UTF-8 on a GBK terminal
        g.send(code + b"\r")
        g.wait_for(re.escape(gbk("是否允许游戏访问您的网络?(0否/1是)")))
        g.send(b"0\r")
        g.wait_for(re.escape(gbk("冷知识:按下Ctrl+E即可进入控制台!")))
        self.assertIn(gbk("请选择想要游玩的章节:"), g.out)
        self.assertNotIn("请选择".encode(), g.out)
        g.send(b"\x03")
        self.assertEqual(g.status(), 130)

    def test_last_words_on_the_normal_screen_are_gbk(self):
        g = self.game()
        g.wait_for(re.escape(gbk("初始存档码:")))
        g.send(b"x0\r")
        self.assertEqual(g.status(), 1)
        # After the alternate screen is left: every line of the bad code, in order.
        normal = g.out[g.out.rindex(b"\x1b[?1049l"):]
        flags, progress = gbk("读入数据错误,请检查你的输入"), gbk("读入存档码错误,代码:0x01")
        self.assertIn(b"\r\n".join([flags, flags, progress]), normal)


if __name__ == "__main__":
    tmux_game.main()
