#!/usr/bin/env python3
"""The start-up benchmark's peer: one pywebview window (its GTK backend, over
WebKitGTK) loading a page, shaped like the splash, that reports on standard
error when its page has loaded.

usage: /usr/bin/python3 bench/startup/peer_window.py URL
"""
import sys

import webview


def main():
    window = webview.create_window("bench", sys.argv[1], width=860, height=590, resizable=False, frameless=True)

    # pywebview sets `loaded` once WebKit reports the load finished and its own
    # bridge is in the page: the moment a pywebview program can act on its page.
    def on_loaded():
        print("[bench] page loaded", file=sys.stderr, flush=True)

    window.loaded += on_loaded
    webview.start(gui="gtk")


if __name__ == "__main__":
    main()
