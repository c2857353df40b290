"""Reads a received message with Python's email package, as an independent
reader would, and prints what the tests compare as JSON."""
import base64
import email
import email.policy
import email.utils
import json
import sys

raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
out = {
    "from": str(msg["From"]) if msg["From"] is not None else None,
    "to": str(msg["To"]) if msg["To"] is not None else None,
    "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
    "date": str(msg["Date"]) if msg["Date"] is not None else None,
    "message_id": str(msg["Message-ID"]) if msg["Message-ID"] is not None else None,
    "content_type": msg.get_content_type(),
    "defects": [repr(d) for d in msg.defects],
    "longest_line": max((len(l) for l in raw.split(b"\r\n")), default=0),
    "bare_line_ends": raw.replace(b"\r\n", b"").count(b"\n") + raw.replace(b"\r\n", b"").count(b"\r"),
}
# The Date line as a strict reader takes it: RFC 5322, zone "+hhmm"/"-hhmm".
try:
    when = email.utils.parsedate_to_datetime(msg.get("Date", failobj=None) and str(msg["Date"]))
    out["date_epoch"] = when.timestamp() if when.tzinfo is not None else None
    out["date_offset_minutes"] = int(when.utcoffset().total_seconds() // 60) if when.tzinfo is not None else None
except (TypeError, ValueError):
    out["date_epoch"] = None
    out["date_offset_minutes"] = None
try:
    out["to_addresses"] = [a.addr_spec for a in msg["To"].addresses]
except Exception:  # noqa: BLE001 - reported as missing
    out["to_addresses"] = None
try:
    out["from_address"] = msg["From"].addresses[0].addr_spec
    out["from_name"] = msg["From"].addresses[0].display_name
except Exception:  # noqa: BLE001 - reported as missing
    out["from_address"] = None
    out["from_name"] = None
body = msg.get_body(preferencelist=("plain",))
# The reader keeps the wire's CRLF inside decoded parts; lines are what count.
out["body"] = body.get_content().replace("\r\n", "\n") if body is not None else None
out["body_cte"] = body["Content-Transfer-Encoding"] if body is not None else None
out["body_charset"] = body.get_content_charset() if body is not None else None
attachments = []
for part in msg.iter_attachments():
    attachments.append({
        "filename": part.get_filename(),
        "content_type": part.get_content_type(),
        "data": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
        "defects": [repr(d) for d in part.defects],
    })
out["attachments"] = attachments
json.dump(out, sys.stdout)
