#!/usr/bin/python3
"""Embeds a kit configuration: compact JSON, Base64, as the body of tarvBuiltInConfig()."""
import base64
import json
import sys

source, target = sys.argv[1], sys.argv[2]
with open(source, encoding="utf-8") as f:
    config = json.load(f)
compact = json.dumps(config, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
text = base64.b64encode(compact).decode("ascii")
chunks = "\n".join('    "%s"' % text[i:i + 96] for i in range(0, len(text), 96))
with open(target, "w", encoding="utf-8") as f:
    f.write("// Generated at build time from the kit's configuration file. Do not edit.\n")
    f.write('#include "session/config.h"\n\n')
    f.write("std::string_view tarvBuiltInConfig() {\n  return\n%s;\n}\n" % (chunks or '    ""'))
