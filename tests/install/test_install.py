"""Installing: `cmake --install` into a prefix, the Debian package, the manual
page. The installed game runs in tmux from an empty folder of its own.

Usage: python3 test_install.py BUILD-DIR REPO-ROOT CASE
  Tree     installs BUILD-DIR into a temporary prefix, moves it, and plays it
  Package  makes a release build of its own in BUILD-DIR/package, packs its
           two packages (mzq, mzq-web) with cpack, reads them with dpkg-deb
           and lintian, plays the game's tree
  Manual   renders the manual page
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import tmux_game  # noqa: E402

BUILD = None
REPO = None


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, encoding="utf-8", check=True, **kwargs)


def snapshot(root):
    """Every path under `root` with its mode, size and modification time."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class Installed(tmux_game.GameTestCase):
    def play_from_empty_folder(self, program, tree):
        """Plays `program` from a new empty folder: both notice pages show their
        text, 0 saves userdata.txt into that folder, and nothing under `tree`
        changes."""
        before = snapshot(tree)
        work = tempfile.mkdtemp(prefix="mzq-install-")
        tmux_game.BINARY = program
        g = self.game(workdir=work)
        code = g.login()
        g.wait_for("冷知识")
        g.keys("C-z")
        g.wait_for("【更新公告】v1.1")
        g.keys("d")
        g.wait_for("存档码由5个字符组成")
        g.keys("x")
        g.wait_for("冷知识")
        g.keys("0")
        g.wait_for("./file/userdata.txt修改已生效:" + code)
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.file("userdata.txt"), code.encode())
        # Besides the save file only the harness's wrapper wrote here.
        self.assertEqual(sorted(os.listdir(work)),
                         ["status", "stty.after", "stty.before", "userdata.txt"])
        self.assertEqual(snapshot(tree), before)


class Tree(Installed):
    def test_install_move_and_play(self):
        top = tempfile.mkdtemp(prefix="mzq-prefix-")
        self.addCleanup(shutil.rmtree, top, True)
        prefix = os.path.join(top, "installed")
        run("cmake", "--install", BUILD, "--prefix", prefix)
        self.assertEqual(files_under(prefix), [
            "bin/mzq", "share/doc/mzq/README.md", "share/doc/mzq/README.zh-CN.md",
            "share/doc/mzq/README.zh-TW.md", "share/man/man6/mzq.6", "share/man/zh_CN/man6/mzq.6",
            "share/man/zh_TW/man6/mzq.6", "share/mzq/strings/notice1.mzq",
            "share/mzq/strings/notice2.mzq"])
        usage = run(os.path.join(prefix, "bin", "mzq"), "--help").stdout
        for word in ("userdata.txt", "data.txt", "./strings", "/../share/mzq/strings", "MZQ_SITE"):
            self.assertIn(word, usage)
        # Nothing ties the tree to where it was installed.
        moved = os.path.join(top, "moved")
        os.rename(prefix, moved)
        self.play_from_empty_folder(os.path.join(moved, "bin", "mzq"), moved)


class Package(Installed):
    def build_package(self):
        out = os.path.join(BUILD, "package")
        if not os.path.exists(os.path.join(out, "build.ninja")):
            run("cmake", "-S", REPO, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release")
        run("cmake", "--build", out)
        for name in os.listdir(out):
            if name.endswith(".deb"):
                os.remove(os.path.join(out, name))
        run("cpack", "-G", "DEB", cwd=out)
        debs = {n.split("_")[0]: n for n in os.listdir(out) if n.endswith(".deb")}
        self.assertEqual(sorted(debs), ["mzq", "mzq-web"], debs)
        # The game's own version, in Debian's spelling: "v1.1-pre3" is 1.1~pre3.
        shown = run(os.path.join(out, "mzq"), "--version").stdout.split()[-1]
        version = shown.removeprefix("v").replace("-", "~")
        return os.path.join(out, debs["mzq"]), os.path.join(out, debs["mzq-web"]), version

    def test_build_inspect_and_play(self):
        deb, web_deb, version = self.build_package()
        print("package: %s, %d bytes" % (os.path.basename(deb), os.path.getsize(deb)))

        listing = run("dpkg-deb", "-c", deb).stdout
        print(listing)
        entries = {}
        for line in listing.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            entries[path.removeprefix("./")] = (mode, owner)
        files = sorted(p for p, (mode, _) in entries.items() if mode[0] == "-")
        self.assertEqual(files, [
            "usr/games/mzq", "usr/share/doc/mzq/README.md", "usr/share/doc/mzq/README.zh-CN.md",
            "usr/share/doc/mzq/README.zh-TW.md", "usr/share/doc/mzq/changelog.gz",
            "usr/share/doc/mzq/copyright", "usr/share/lintian/overrides/mzq",
            "usr/share/man/man6/mzq.6.gz", "usr/share/man/zh_CN/man6/mzq.6.gz",
            "usr/share/man/zh_TW/man6/mzq.6.gz", "usr/share/mzq/strings/notice1.mzq",
            "usr/share/mzq/strings/notice2.mzq"])
        self.assertEqual({owner for _, owner in entries.values()}, {"root/root"})
        self.assertEqual(entries["usr/games/mzq"][0], "-rwxr-xr-x")

        print(run("dpkg-deb", "-I", deb).stdout)
        fields = {}
        for line in run("dpkg-deb", "-f", deb).stdout.splitlines():
            if line and not line.startswith(" "):
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        self.assertEqual(fields["Package"], "mzq")
        self.assertEqual(fields["Version"], version)
        self.assertEqual(fields["Section"], "games")
        self.assertEqual(fields["Recommends"], "curl")
        self.assertEqual(fields["Suggests"], "xdg-utils")
        self.assertIn("libc6", fields["Depends"])  # worked out from the binary
        self.assertIn("libstdc++6", fields["Depends"])
        self.assertRegex(fields["Maintainer"], r"^咕噜迷阵记 developers <[^@>]+@[^>]+>$")
        self.assertTrue(fields["Description"])

        self.check_web_package(web_deb, version)

        if shutil.which("lintian"):
            r = subprocess.run(["lintian", "--fail-on", "error", deb, web_deb], capture_output=True,
                               encoding="utf-8")
            print("lintian:\n" + r.stdout + r.stderr)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertNotRegex(r.stdout, r"(?m)^E: ")
        else:
            print("lintian is not installed: not run")

        tree = tempfile.mkdtemp(prefix="mzq-deb-")
        self.addCleanup(shutil.rmtree, tree, True)
        run("dpkg", "-x", deb, tree)
        self.play_from_empty_folder(os.path.join(tree, "usr", "games", "mzq"), tree)


    def check_web_package(self, deb, version):
        """The server's package: its tree, the unit naming the launcher beside
        the game in /usr/games, the config file kept as a conffile."""
        listing = run("dpkg-deb", "-c", deb).stdout
        files = {line.split(None, 5)[5].removeprefix("./") for line in listing.splitlines()
                 if line.startswith("-")}
        for f in ("usr/games/mzq-web", "lib/systemd/system/mzq-web.service", "etc/mzq/web.conf",
                  "usr/games/mzq-ssh", "lib/systemd/system/mzq-sshd.service", "etc/mzq/sshd_config",
                  "usr/share/mzq/web/server.mjs", "usr/share/doc/mzq-web/copyright",
                  "usr/share/mzq/web/node_modules/@lydell/node-pty-linux-x64/pty.node"):
            self.assertIn(f, files)
        self.assertFalse([f for f in files if "/node_modules/eslint/" in f or "/playwright-core/" in f])
        fields = run("dpkg-deb", "-f", deb, "Package", "Depends", "Recommends").stdout
        self.assertIn("Package: mzq-web", fields)
        self.assertIn("mzq (= %s)" % version, fields)
        self.assertIn("nodejs (>= 20)", fields)
        tree = tempfile.mkdtemp(prefix="mzq-web-deb-")
        self.addCleanup(shutil.rmtree, tree, True)
        run("dpkg-deb", "-e", deb, os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "conffiles"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "/etc/mzq/web.conf\n/etc/mzq/sshd_config\n")
        # The ssh door's account, made with the launcher beside the game for its shell.
        with open(os.path.join(tree, "DEBIAN", "postinst"), encoding="utf-8") as f:
            self.assertIn("--shell /usr/games/mzq-ssh", f.read())
        run("dpkg", "-x", deb, tree)
        with open(os.path.join(tree, "lib/systemd/system/mzq-web.service"), encoding="utf-8") as f:
            self.assertIn("\nExecStart=/usr/games/mzq-web --config /etc/mzq/web.conf"
                          " --recordings-dir %S/mzq-web\n", f.read())
        with open(os.path.join(tree, "etc/mzq/sshd_config"), encoding="utf-8") as f:
            self.assertIn("\nForceCommand /usr/games/mzq-ssh\n", f.read())
        with open(os.path.join(tree, "lib/systemd/system/mzq-sshd.service"), encoding="utf-8") as f:
            self.assertIn("\nExecStart=/usr/sbin/sshd -D -f /etc/mzq/sshd_config\n", f.read())


class Manual(unittest.TestCase):
    def test_renders_without_warnings(self):
        page = os.path.join(REPO, "packaging", "mzq.6")
        r = run("groff", "-man", "-ww", "-z", page)
        self.assertEqual(r.stderr, "")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MANWIDTH="80")
        r = run("man", "--warnings", "-l", page, env=env)
        self.assertEqual(r.stderr, "")
        self.assertIn("mzq - maze puzzle game for the terminal, in Chinese", r.stdout)
        self.assertIn("新·咕噜迷阵记", r.stdout)  # on a terminal the title is in Chinese
        for heading in ("SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "ENVIRONMENT",
                        "EXIT STATUS"):
            self.assertRegex(r.stdout, "(?m)^" + heading + "$")
        for word in ("--help", "--version", "Ctrl+Z", "userdata.txt", "data.txt",
                     "bin/../share/mzq/strings", "MZQ_SITE", "130"):
            self.assertIn(word, r.stdout)

    def chinese_page(self, lang, width):
        """The Chinese page rendered as installed: man-db takes the language
        (and with it the line breaking between Chinese glyphs) from the folder."""
        top = tempfile.mkdtemp(prefix="mzq-man-")
        self.addCleanup(shutil.rmtree, top, True)
        folder = os.path.join(top, "man", lang, "man6")
        os.makedirs(folder)
        shutil.copy(os.path.join(REPO, "packaging", "mzq.%s.6" % lang),
                    os.path.join(folder, "mzq.6"))
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MANWIDTH=str(width))
        return run("man", "--warnings", "-l", os.path.join(folder, "mzq.6"), env=env)

    def test_chinese_pages_render_without_warnings(self):
        for lang, headings, words in (
                ("zh_CN", ("名称", "概述", "描述", "选项", "按键", "文件", "环境变量", "退出状态"),
                 ("新·咕噜迷阵记", "存档码", "终端")),
                ("zh_TW", ("名稱", "概述", "描述", "選項", "按鍵", "檔案", "環境變數", "退出狀態"),
                 ("新·咕嚕迷陣記", "存檔碼", "終端機"))):
            with self.subTest(lang):
                r = self.chinese_page(lang, 80)
                self.assertEqual(r.stderr, "")
                for heading in headings:
                    self.assertRegex(r.stdout, "(?m)^" + heading + "$")
                for word in words + ("--lang", "Ctrl+Z", "userdata.txt", "data.txt",
                                     "bin/../share/mzq/strings", "MZQ_SITE", "LANGUAGE", "130"):
                    self.assertIn(word, r.stdout)

    def test_the_synopsis_has_every_option_of_the_help(self):
        help_text = run(os.path.join(BUILD, "mzq"), "--help").stdout
        options = set(re.findall(r"(?m)^\s+(--[a-z]+)", help_text))
        self.assertGreaterEqual(options, {"--help", "--version", "--record", "--replay", "--speed",
                                          "--headless", "--colors"})
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MANWIDTH="200")
        page = run("man", "-l", os.path.join(REPO, "packaging", "mzq.6"), env=env).stdout
        pages = {"mzq.6": re.search(r"(?ms)^SYNOPSIS$(.*?)^\S", page).group(1)}
        for lang in ("zh_CN", "zh_TW"):
            page = self.chinese_page(lang, 200).stdout
            pages[lang] = re.search(r"(?ms)^概述$(.*?)^\S", page).group(1)
        for name, synopsis in pages.items():
            for option in sorted(options):
                self.assertRegex(synopsis, re.escape(option) + r"\b", (name, option))


def main():
    global BUILD, REPO
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    BUILD, REPO, case = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3])
    tmux_game.REPO = REPO
    if shutil.which("tmux") is None:
        sys.exit("tmux is needed for the install tests")
    suite = unittest.defaultTestLoader.loadTestsFromName(case, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
