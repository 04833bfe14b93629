"""squid's URL rewriter for an inspecting appliance's block page: every request to the banned host
is answered, in place and with status 200, with the appliance's own page.

Usage (from squid.conf): url_rewrite_program /usr/bin/python3 rewriter.py BANNED_HOST PAGE_URL
"""

import sys
from urllib.parse import urlsplit

banned, page = sys.argv[1].lower(), sys.argv[2]
for line in sys.stdin:
    url = line.split(" ", 1)[0]
    host = (urlsplit(url).hostname or "").lower()
    sys.stdout.write("OK rewrite-url=%s\n" % page if host == banned else "ERR\n")
    sys.stdout.flush()
