"""Ends a helper server together with the test program that started it.

A test binary that aborts (a failed assertion in a child thread, a sanitizer
report) never stops its helpers; without this, ctest would wait for their
time-out. Call die_with_parent() first thing in main().
"""
import os
import threading
import time


def die_with_parent(interval=0.2):
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(interval)
        os._exit(0)

    threading.Thread(target=watch, name="parent-watch", daemon=True).start()
