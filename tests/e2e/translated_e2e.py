#!/usr/bin/env python3
"""Whole-program runs of the installer in other languages, under Xvfb.

    translated_e2e.py --installer PATH --out DIR [--only NAME]

Each run starts the installer with "--lang=<code> --missing_strings", plays
a user script written in that language (it waits on translated titles and
presses translated labels) and then requires that the program found a
translation for every text it looked up: the list of untranslated texts the
program writes ("Untranslated Strings.txt", in its working folder) must not
exist or must be empty, and the log must name the language change without a
single fault of the translation file.

Runs:
  french    a fresh demo install from the test mirror, to the finish page
  japanese  the lookup host refuses connections: the finish page with the
            error text, its support button and the technical line
  german    with a copy installed earlier: the preferences window, then the
            update wizard (copy, scan, disk space, install with the
            modified-file question answered by a click in its window, finish)
  japanese_prefs  the preferences window in Japanese, kept as a screenshot
            (its two-line labels broken where Japanese breaks)
  german_chooser_fails  "Ziel ändern" with a folder chooser (a stand-in
            zenity first in PATH) that ends with status 255 at once: an
            alert names the failure, is answered with Return, and the page
            goes on (a new install name is taken)
  german_missing_locale  "Ziel ändern" with the real zenity and LANG naming
            a locale the system lacks: the chooser opens (it is given
            C.UTF-8), is kept as a screenshot, and the folder typed into it
            becomes the destination
Exit status 0 when every run passed. Shares the fixtures of installer_e2e.py.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import installer_e2e  # noqa: E402
import xwd_png  # noqa: E402
from installer_e2e import (UPDATE_RELEASE, USER_NOTES, Mirror, Run, Xvfb,  # noqa: E402
                           check, free_port, install_registered_copy, question_shooter,
                           tear_down)

FRENCH_SCRIPT = """
page Bienvenue
shot 1_bienvenue
next
page Contrat de licence utilisateur final
shot 2_licence
click |-J'accepte
frames 3
next
page Choisissez la destination de l'installation
shot 3_destination
next
page Installation de la démo de Skyrend 10
shot 4_installation
page Installation de la démo web terminée
shot 5_fin
quit
end
"""

JAPANESE_SCRIPT = """
page ようこそ
shot 1_welcome
next
page エンドユーザー使用許諾契約
shot 2_license
click |-使用許諾契約
frames 3
next
page ウェブデモのインストール完了
shot 3_error_finish
quit
end
"""

GERMAN_UPDATE_SCRIPT = """
page Die Skyrend 10 Demo ist auf diesem Computer bereits installiert
shot 1_willkommen
prefs
page Allgemeine Einstellungen
shot 2_einstellungen
return
page Die Skyrend 10 Demo ist auf diesem Computer bereits installiert
xanswer change
click Skyrend Demo aktualisieren
page Ich habe die folgende Kopie von Skyrend 10
shot 3_kopie
next
page Sie laden gleich
shot 4_speicherplatz
next
page Web-Update abgeschlossen
shot 5_fertig
end
quit
"""


def wrapper(work, installer, code):
    """A launcher that starts the installer in language `code` with the list
    of untranslated texts switched on (exec keeps the process id)."""
    path = os.path.join(work, "installer_" + code)
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec "%s" --lang=%s --missing_strings "$@"\n' % (installer, code))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def check_translated(run, language):
    untranslated = os.path.join(run.work, "Untranslated Strings.txt")
    listed = open(untranslated).read() if os.path.exists(untranslated) else ""
    check(listed == "", "%s: texts without a translation:\n%s" % (run.name, listed))
    log = run.log()
    check(" ==== CHANGING LANGUAGE TO: %s. ====" % language in log,
          "%s: the language was not loaded; log:\n%s" % (run.name, log[-3000:]))
    faults = [l for l in log.splitlines() if "language file line" in l]
    check(not faults, "%s: translation file faults: %s" % (run.name, faults))


def run_french(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_fr_mirror_")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        run = Run("french", wrapper(work, installer, "fr"), out, FRENCH_SCRIPT, mirror.url())
        run.play(xvfb)
        pages = run.pages()
        for p in ("Bienvenue", "Contrat de licence utilisateur final", "V\u00e9rifier les serveurs",
                  "Installation de la d\u00e9mo de Skyrend 10",
                  "Installation de la d\u00e9mo web termin\u00e9e"):
            check(p in pages, "french: page %r not seen in %s" % (p, pages))
        check(os.path.isdir(run.dest()), "french: nothing was installed at %s" % run.dest())
        check_translated(run, "Fran\u00e7ais")
    finally:
        tear_down(work, run, xvfb, mirror)


def run_japanese(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_ja_")
    xvfb = run = None
    try:
        xvfb = Xvfb(work)
        run = Run("japanese", wrapper(work, installer, "ja"), out, JAPANESE_SCRIPT,
                  "http://127.0.0.1:%d" % free_port())
        run.play(xvfb)
        finish = [l for l in run.trace_lines if l.startswith("PAGE ")]
        check(finish and "\u30a4\u30f3\u30bf\u30fc\u30cd\u30c3\u30c8\u63a5\u7d9a" in finish[-1],
              "japanese: no network error text: %s" % finish[-1:])
        check("\u6280\u8853\u7684\u306a\u554f\u984c" in finish[-1],
              "japanese: no technical line: %s" % finish[-1:])
        check_translated(run, "\u65e5\u672c\u8a9e")
    finally:
        tear_down(work, run, xvfb)


def run_german(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_de_")
    mirror = None
    xvfb = None
    home = os.path.join(work, "home")
    try:
        mirror = Mirror(work, release=UPDATE_RELEASE)
        xvfb = Xvfb(work)
        dest = install_registered_copy(home, USER_NOTES)
        shoot_question = question_shooter(xvfb, "4_frage.png")

        run = Run("german", wrapper(work, installer, "de"), out, GERMAN_UPDATE_SCRIPT,
                  mirror.url(), on_trace=shoot_question, home=home)
        try:
            run.play(xvfb)
            check("DONE" in run.trace_lines, "german: the script did not end")
            pages = run.pages()
            for p in ("Allgemeine Einstellungen", "Speicherplatz pr\u00fcfen",
                      "Web-Update abgeschlossen"):
                check(p in pages, "german: page %r not seen in %s" % (p, pages))
            finish = [l for l in run.trace_lines if l.startswith("PAGE Web-Update")]
            check(finish and ("Ich habe " + dest + " aktualisiert.") in finish[-1],
                  "german: finish page %s" % finish)
            questions = [l for l in run.trace_lines if l.startswith("QUESTION ")]
            check(len(questions) == 1, "german: questions asked: %s" % questions)
            asked = run.trace_lines.index(questions[0])
            check(run.trace_lines[asked + 1].startswith("XCLICK "),
                  "german: the question was not answered in its window")
            with open(dest + "Output/preferences/notes.txt") as f:
                check(f.read() == "notes, second release\n", "german: the changed file not replaced")
            with open(dest + "README.txt") as f:
                check(f.read() == "read me, second release\n", "german: README not updated")
            check_translated(run, "Deutsch")
        finally:
            run.cleanup()
    finally:
        tear_down(work, None, xvfb, mirror)


JAPANESE_PREFS_SCRIPT = """
page ようこそ
prefs
page 一般設定
shot 1_prefs
return
page ようこそ
end
quit
"""

# The walk to the destination page in German, its screenshot, and a click on
# "Ziel ändern".
GERMAN_TO_CHOOSER = """
page Willkommen
next
page Endbenutzer-Lizenzvertrag
click |-Ich stimme
frames 3
next
page Installationsziel
shot 1_ziel
click Ziel ändern
"""

GERMAN_CHOOSER_FAILS_SCRIPT = GERMAN_TO_CHOOSER + """
page Installationsziel
set -Installationsname := Zweiter Ordner
page Zweiter Ordner
shot 3_weiter
end
quit
"""

PICKED_FOLDER = "Gewählter Ordner"

GERMAN_MISSING_LOCALE_SCRIPT = GERMAN_TO_CHOOSER + """
page %s
shot 3_gewaehlt
end
quit
""" % PICKED_FOLDER


def differing_share(raw_a, raw_b):
    """The share of bytes in which two screen dumps of one size differ."""
    a = open(raw_a, "rb").read()
    b = open(raw_b, "rb").read()
    if len(a) != len(b) or not a:
        return 1.0
    step = 7  # a sample of the bytes is enough to tell a window over the page
    same = sum(1 for i in range(0, len(a), step) if a[i] == b[i])
    return 1.0 - same / float(len(range(0, len(a), step)))


def shoot_when_covered(run, xvfb, page_name, name, timeout_s=60):
    """Keeps the screen as NAME.png once a window covers a good part of the
    page kept as PAGE_NAME (its raw dump): a frame read back, bounded in
    time. True when it did."""
    page = os.path.join(run.work, page_name + ".xwd")
    raw = os.path.join(run.work, name + ".xwd")
    deadline = time.time() + timeout_s
    while time.time() < deadline:
        shutil.copyfile(xvfb.screen(), raw)
        if os.path.exists(page) and differing_share(page, raw) > 0.05:
            xwd_png.convert(raw, os.path.join(run.shots, name + ".png"))
            return True
        time.sleep(0.1)
    return False


def run_japanese_prefs(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_ja_prefs_")
    xvfb = run = None
    try:
        xvfb = Xvfb(work)
        run = Run("japanese_prefs", wrapper(work, installer, "ja"), out, JAPANESE_PREFS_SCRIPT,
                  "http://127.0.0.1:%d" % free_port())
        run.play(xvfb)
        check("DONE" in run.trace_lines, "japanese_prefs: the script did not end")
        check("\u4e00\u822c\u8a2d\u5b9a" in run.pages(),
              "japanese_prefs: no preferences page in %s" % run.pages())
        check_translated(run, "\u65e5\u672c\u8a9e")
    finally:
        tear_down(work, run, xvfb)


def run_german_chooser_fails(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_de_chooser_")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        # The chooser found first in PATH: it fails at once, as zenity does
        # when it cannot read its arguments.
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        started = os.path.join(work, "chooser_started")
        with open(os.path.join(bin_dir, "zenity"), "w") as f:
            f.write("#!/bin/sh\n: > '%s'\necho 'zenity: cannot read the title' >&2\n"
                    "exit 255\n" % started)
        os.chmod(os.path.join(bin_dir, "zenity"), 0o755)
        run = Run("german_chooser_fails", wrapper(work, installer, "de"), out,
                  GERMAN_CHOOSER_FAILS_SCRIPT, mirror.url())
        run.extra_env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
        seen = {}

        def answer(run_, proc, line):
            if not line.startswith("ALERT ") or seen.get("alert"):
                return
            seen["alert"] = line

            def shoot_and_answer():
                seen["shot"] = shoot_when_covered(run_, xvfb, "1_ziel", "2_meldung")
                # The program is inside the alert since it wrote the line:
                # Return goes to the alert, not to the page.
                env = dict(os.environ, DISPLAY=xvfb.display)
                found = subprocess.run(["xdotool", "search", "--sync", "--pid", str(proc.pid)],
                                       env=env, capture_output=True, text=True, timeout=30)
                ids = found.stdout.split()
                if ids:
                    subprocess.run(["xdotool", "windowfocus", "--sync", ids[-1], "key", "Return"],
                                   env=env, timeout=30)
            threading.Thread(target=shoot_and_answer, daemon=True).start()

        run.on_trace = answer
        run.play(xvfb)
        check(os.path.exists(started), "german_chooser_fails: the stand-in chooser was not run")
        check(seen.get("alert"), "german_chooser_fails: no alert:\n%s" % "\n".join(run.trace_lines))
        check("Die Ordnerauswahl ist fehlgeschlagen" in seen["alert"] and
              "zenity wurde mit dem Fehlerstatus 255 beendet." in seen["alert"],
              "german_chooser_fails: the alert does not name the failure: %s" % seen["alert"])
        check(seen.get("shot"), "german_chooser_fails: the alert was not seen on the screen")
        check("DONE" in run.trace_lines, "german_chooser_fails: the script did not end:\n%s" %
              "\n".join(run.trace_lines))
        later = [l for l in run.trace_lines[run.trace_lines.index(seen["alert"]):]
                 if l.startswith("PAGE ") and "Zweiter Ordner" in l]
        check(later, "german_chooser_fails: the page did not take a new name after the alert")
        check_translated(run, "Deutsch")
    finally:
        tear_down(work, run, xvfb, mirror)


def missing_locale():
    """A German locale name the system does not have."""
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    have = {n.lower().replace("-", "") for n in have}
    for name in ("de_DE.UTF-8", "de_ZZ.UTF-8"):
        if name.lower().replace("-", "") not in have:
            return name
    raise installer_e2e.Failure("no missing German locale to name")


def run_german_missing_locale(installer, out):
    check(shutil.which("zenity"), "german_missing_locale: zenity is not installed "
          "(bash tools/setup.sh installs it)")
    work = tempfile.mkdtemp(prefix="skr_e2e_de_locale_")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        lang = missing_locale()
        run = Run("german_missing_locale", wrapper(work, installer, "de"), out,
                  GERMAN_MISSING_LOCALE_SCRIPT, mirror.url())
        run.extra_env = {"LANG": lang}
        picked = os.path.join(run.home, PICKED_FOLDER)
        os.makedirs(picked)
        seen = {}

        def choose(run_, proc, line):
            if line != "SHOT 1_ziel" or seen.get("started"):
                return
            seen["started"] = True

            def pick_in_chooser():
                env = dict(os.environ, DISPLAY=xvfb.display)
                found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                        "Ziel ausw\u00e4hlen"], env=env, capture_output=True,
                                       text=True, timeout=90)
                ids = found.stdout.split()
                if not ids:
                    return
                seen["window"] = ids[-1]
                seen["shot"] = shoot_when_covered(run_, xvfb, "1_ziel", "2_auswahl")
                subprocess.run(["xdotool", "windowfocus", "--sync", ids[-1], "key", "ctrl+l"],
                               env=env, timeout=30)
                subprocess.run(["xdotool", "type", "--delay", "20", picked + "/"], env=env,
                               timeout=60)
                subprocess.run(["xdotool", "key", "Return"], env=env, timeout=30)
            threading.Thread(target=pick_in_chooser, daemon=True).start()

        run.on_trace = choose
        run.play(xvfb, timeout_s=180)
        check(seen.get("window"), "german_missing_locale: the chooser did not open; log:\n%s" %
              run.log()[-3000:])
        check(seen.get("shot"), "german_missing_locale: the chooser was not seen on the screen")
        check("runs with LC_ALL=C.UTF-8" in run.log() and lang in run.log(),
              "german_missing_locale: the locale was not replaced; log:\n%s" % run.log()[-3000:])
        # The script's wait for a page that names the typed folder passed.
        check("DONE" in run.trace_lines, "german_missing_locale: the chosen folder did not "
              "become the destination:\n%s" % "\n".join(run.trace_lines))
        check(not [l for l in run.trace_lines if l.startswith("ALERT ")],
              "german_missing_locale: an alert was raised")
        check_translated(run, "Deutsch")
    finally:
        tear_down(work, run, xvfb, mirror)


RUNS = {"french": run_french, "japanese": run_japanese, "german": run_german,
        "japanese_prefs": run_japanese_prefs, "german_chooser_fails": run_german_chooser_fails,
        "german_missing_locale": run_german_missing_locale}


if __name__ == "__main__":
    sys.exit(installer_e2e.main(RUNS))
