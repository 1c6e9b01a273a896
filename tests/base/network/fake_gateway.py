#!/usr/bin/env python3
"""A small fake UPnP device for the port-mapping tests: answers SSDP searches and serves a
device description and SOAP control on the given address.

Usage: fake_gateway.py ADDRESS MODE LOG
  MODE "gateway": an Internet gateway that accepts AddPortMapping and fails the read-back
                  (GetSpecificPortMappingEntry answers UPnP error 714);
  MODE "media":   a media server, which is no gateway.
Every SOAP action is appended to LOG as "ACTION body"; "ready" is written once it listens.
"""
import http.server
import socket
import struct
import sys
import threading

ADDRESS, MODE, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
SSDP_GROUP = "239.255.255.250"

GATEWAY = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>fake gateway</friendlyName><UDN>uuid:fake-gateway</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>
<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
"""

MEDIA = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>
<friendlyName>fake media server</friendlyName><UDN>uuid:fake-media</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>
<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
<controlURL>/ctl/ContentDir</controlURL><eventSubURL>/evt/ContentDir</eventSubURL>
<SCPDURL>/ContentDir.xml</SCPDURL></service></serviceList></device></root>
"""

ANSWERS = {
    "GetStatusInfo": "<NewConnectionStatus>Connected</NewConnectionStatus>"
                     "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                     "<NewUptime>100</NewUptime>",
    "GetExternalIPAddress": "<NewExternalIPAddress>11.27.0.2</NewExternalIPAddress>",
    "AddPortMapping": "",
    "DeletePortMapping": "",
}


def envelope(body):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            + body + "</s:Body></s:Envelope>")


def fault(code, description):
    return envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
                    '<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0">'
                    f"<errorCode>{code}</errorCode><errorDescription>{description}"
                    "</errorDescription></UPnPError></detail></s:Fault>")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/rootDesc.xml":
            self.reply(200, GATEWAY if MODE == "gateway" else MEDIA)
        else:
            self.reply(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode(errors="replace")
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        with open(LOG, "a") as log:
            log.write(f"{action} {body}\n")
        service = "urn:schemas-upnp-org:service:WANIPConnection:1"
        if action in ANSWERS:
            self.reply(200, envelope(f'<u:{action}Response xmlns:u="{service}">'
                                     f"{ANSWERS[action]}</u:{action}Response>"))
        else:
            self.reply(500, fault(714, "NoSuchEntryInArray"))

    def log_message(self, *arguments):
        pass


def answer_searches(port):
    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    membership = struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(ADDRESS))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    while True:
        data, sender = ssdp.recvfrom(4096)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        target = ""
        for line in text.split("\r\n"):
            if line.upper().startswith("ST:"):
                target = line[3:].strip()
        # A media server answers only searches for any root device.
        if MODE != "gateway" and target not in ("upnp:rootdevice", "ssdp:all"):
            continue
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                  f"ST: {target}\r\nUSN: uuid:fake::{target}\r\nEXT:\r\n"
                  "SERVER: Linux/1.0 UPnP/1.1 fake/1.0\r\n"
                  f"LOCATION: http://{ADDRESS}:{port}/rootDesc.xml\r\n\r\n")
        ssdp.sendto(answer.encode(), sender)


server = http.server.ThreadingHTTPServer((ADDRESS, 0), Handler)
threading.Thread(target=answer_searches, args=(server.server_address[1],), daemon=True).start()
with open(LOG, "a") as log:
    log.write("ready\n")
server.serve_forever()
