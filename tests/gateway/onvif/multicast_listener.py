#!/usr/bin/env python3
"""Prints the WS-Discovery announcements seen on the group, one line each:
"Hello urn:uuid:..." or "Bye urn:uuid:...". Usage: multicast_listener.py
INTERFACE_ADDRESS SECONDS. The tests run it in a network namespace of
theirs, as another host on the network would hear vsgate."""
import re
import socket
import sys
import time

GROUP, PORT = "239.255.255.250", 3702
interface, seconds = sys.argv[1], float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((GROUP, PORT))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton(GROUP) + socket.inet_aton(interface))
print("listening", flush=True)
end = time.time() + seconds
while time.time() < end:
    s.settimeout(max(0.05, end - time.time()))
    try:
        data = s.recv(65536)
    except socket.timeout:
        continue
    kind = re.search(rb":(Hello|Bye|Probe)>", data)
    urn = re.search(rb"urn:uuid:[0-9a-f-]+", data)
    if kind and urn:
        print(kind.group(1).decode(), urn.group().decode(), flush=True)
