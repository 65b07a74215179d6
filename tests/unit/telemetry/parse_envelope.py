"""Parses an envelope read from standard input with the error service's own SDK
and prints what it understood as JSON."""
import json
import sys

from sentry_sdk.envelope import Envelope

envelope = Envelope.deserialize(sys.stdin.buffer.read())
items = []
for item in envelope.items:
    items.append({"headers": item.headers, "json": item.payload.json})
json.dump({"headers": envelope.headers, "items": items}, sys.stdout, ensure_ascii=True)
