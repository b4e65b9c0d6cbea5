"""The players' zip: the game, its notices and a README in each language in
one folder, and a game that needs no DLL beyond Windows' own.

Usage: python3 test_zip.py <zip> <objdump>
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

# DLLs every Windows has.
SYSTEM = {"kernel32.dll", "user32.dll", "msvcrt.dll", "winmm.dll", "shell32.dll",
          "advapi32.dll"}


class Zip(unittest.TestCase):
    ZIP = OBJDUMP = None

    def test_contents_and_readme(self):
        with zipfile.ZipFile(self.ZIP) as z:
            top = os.path.basename(self.ZIP)[:-len(".zip")] + "/"
            files = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(files, [top + "README.txt", top + "README.zh-CN.txt",
                                     top + "README.zh-TW.txt", top + "mzq.exe",
                                     top + "strings/notice1.mzq", top + "strings/notice2.mzq"])
            # Each says how to start, the console font and the language switch.
            for name, words in (("README.txt", ("Double-click mzq.exe", "font with Chinese")),
                                ("README.zh-CN.txt", ("双击 mzq.exe", "带中文字形的字体")),
                                ("README.zh-TW.txt", ("按兩下 mzq.exe", "有中文字形的字型"))):
                readme = z.read(top + name).decode("utf-8-sig")
                for word in words + ("--lang en", "--lang zh-TW", "--lang zh-CN"):
                    self.assertIn(word, readme, name)
                self.assertNotIn("@", readme, name)
                # Notepad's line ends
                self.assertEqual(readme.count("\n"), readme.count("\r\n"), name)
            with tempfile.TemporaryDirectory() as d:
                z.extract(top + "mzq.exe", d)
                exe = os.path.join(d, top, "mzq.exe")
                dump = subprocess.run([self.OBJDUMP, "-p", exe], capture_output=True, text=True,
                                      check=True).stdout
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(dlls, dump[:500])
        self.assertLessEqual(dlls, SYSTEM)


if __name__ == "__main__":
    Zip.ZIP, Zip.OBJDUMP = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
