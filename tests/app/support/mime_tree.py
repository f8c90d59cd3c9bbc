#!/usr/bin/python3
"""How a mail reader sees a delivered message: Debian's email package with its
default policy, as Python's own mail tools read mail.

  mime_tree.py MESSAGE.eml   prints one JSON object:

  tree         the content types, nested: "multipart/mixed(text/plain,image/png)"
  defects      what the parser found wrong, "type: DefectName" each
  leaves       for each single part, depth first: content_type, charset,
               transfer_encoding, disposition, filename (decoded, RFC 2231
               included), filename_raw (the Content-Disposition field as
               written), content_id (without < >), data_b64 (the bytes with the
               transfer encoding undone), text_b64 (text/* only: the text read
               in its charset, as UTF-8, with each CR LF made LF)
  cids         every "cid:" URL of the text/html parts, %XX decoded (RFC 2392)
  preferred    for each multipart/alternative, the type its last part shows:
               that part's type, or the first part of a multipart/related
               (its root, RFC 2387)
  related      for each multipart/related: its "type" parameter and the type
               of its root, which RFC 2387 section 3.1 wants to be the same
"""

import base64
import email
import email.policy
import json
import re
import sys
import urllib.parse

CID = re.compile(r"""cid:([^"'\s<>)]+)""", re.IGNORECASE)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def tree(part):
    if not part.is_multipart():
        return part.get_content_type()
    return "%s(%s)" % (part.get_content_type(), ",".join(tree(p) for p in part.iter_parts()))


def shown(part):
    while part.get_content_type() == "multipart/related":
        parts = list(part.iter_parts())
        if not parts:
            return "multipart/related"
        part = parts[0]
    return part.get_content_type()


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    leaves, cids, preferred, related, defects = [], [], [], [], []
    for part in message.walk():
        defects += ["%s: %s" % (part.get_content_type(), type(d).__name__) for d in part.defects]
        if part.get_content_type() == "multipart/alternative":
            parts = list(part.iter_parts())
            preferred.append(shown(parts[-1]) if parts else "")
        if part.get_content_type() == "multipart/related":
            parts = list(part.iter_parts())
            related.append({"type": part.get_param("type"),
                            "root": parts[0].get_content_type() if parts else None})
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        leaf = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "filename_raw": None,
            "content_id": None,
            "data_b64": b64(data),
            "text_b64": None,
        }
        for name, value in part.raw_items():
            if name.lower() == "content-disposition":
                leaf["filename_raw"] = str(value)
        content_id = part.get("Content-ID")
        if content_id is not None:
            leaf["content_id"] = str(content_id).strip().strip("<>")
        if part.get_content_maintype() == "text":
            text = part.get_content()
            leaf["text_b64"] = b64(text.replace("\r\n", "\n").encode("utf-8", "surrogateescape"))
            if part.get_content_type() == "text/html":
                cids += [urllib.parse.unquote(c) for c in CID.findall(text)]
        leaves.append(leaf)
    json.dump({"tree": tree(message), "defects": defects, "leaves": leaves, "cids": cids,
               "preferred": preferred, "related": related}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
