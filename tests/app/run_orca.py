#!/usr/bin/python3
"""Runs the Orca screen reader with its output in files that can be read as it goes.

    run_orca.py PREFS_DIR DEBUG_FILE SPEECH_FILE

Orca's own launcher opens its debug file with the usual block buffering, so
what it says shows up in the file long after it is said. This one opens both
files line-buffered: DEBUG_FILE gets Orca's whole debug log, SPEECH_FILE only
its "SPEECH OUTPUT" lines, one line per utterance. PREFS_DIR holds Orca's
settings (a fresh one starts from the defaults). Unlike Orca's launcher, it
does not look for other Orca processes of the same user, so that runs of the
test in parallel never stop each other.
"""

import logging
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    prefs_dir, debug_path, speech_path = sys.argv[1:]

    # pylint: disable=import-outside-toplevel
    from orca import debug
    debug.debugLevel = debug.LEVEL_ALL
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(debug_path, "w", buffering=1, encoding="utf-8")

    # Orca sends each utterance to its "speech" log as well; one more handler
    # writes them to the speech file, flushed after every line.
    speech = logging.StreamHandler(open(speech_path, "w", buffering=1, encoding="utf-8"))
    speech.setFormatter(logging.Formatter("%(message)s"))
    from orca import speech as _speech  # noqa: F401  creates the "speech" log
    logging.getLogger("speech").addHandler(speech)

    from orca import orca
    manager = orca.getSettingsManager()
    if not manager:
        print("Orca's settings manager did not start", file=sys.stderr)
        return 1
    manager.activate(prefs_dir, {})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
