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
Exit status 0 when every run passed. Shares the fixtures of installer_e2e.py.
"""

import os
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import installer_e2e  # noqa: E402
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


RUNS = {"french": run_french, "japanese": run_japanese, "german": run_german}


if __name__ == "__main__":
    sys.exit(installer_e2e.main(RUNS))
