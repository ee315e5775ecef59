#!/usr/bin/env python3
"""The clients of service_test.sh, each a command that prints what it saw and
exits 0 when it saw what a working server gives, 1 otherwise:

Each network client connects to SERVER:PORT from the local address FROM.

  onvif-status SERVER PORT FROM USER PASSWORD
                    PTZ GetStatus signed with a UsernameToken (answered),
                    and unsigned (refused)
  onvif-stop SERVER PORT FROM USER PASSWORD allowed|refused
                    a signed PTZ Stop, answered or refused as a control
                    from an address that may only watch
  rtsp-describe SERVER PORT FROM USER PASSWORD
                    DESCRIBE /live: 401 unsigned, the SDP with Digest
  page SERVER PORT FROM
                    GET /: the control page
  shut-out SERVER PORT FROM http|rtsp
                    a request whose connection is closed unanswered
  config-defaults HELP CONF OUT     every option of `vzcamd --help` (text in
                                    HELP) has its "#name = value" line in
                                    CONF, with the default the help shows;
                                    those lines, uncommented, go to OUT
"""
import base64
import datetime
import hashlib
import os
import http.client
import re
import socket
import sys

TIMEOUT = 10


def http_request(server, port, source, method, path, body=None, headers=None):
    connection = http.client.HTTPConnection(
        server, int(port), timeout=TIMEOUT, source_address=(source, 0)
    )
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, answer.read().decode(errors="replace")
    finally:
        connection.close()


def signed_envelope(operation, user, password):
    nonce = os.urandom(16)
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    digest = base64.b64encode(
        hashlib.sha1(nonce + created.encode() + password.encode()).digest()
    ).decode()
    security = (
        '<Security s:mustUnderstand="1" xmlns="http://docs.oasis-open.org/wss/2004/01/'
        'oasis-200401-wss-wssecurity-secext-1.0.xsd"><UsernameToken>'
        f"<Username>{user}</Username>"
        '<Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-'
        f'token-profile-1.0#PasswordDigest">{digest}</Password>'
        '<Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-'
        f'message-security-1.0#Base64Binary">{base64.b64encode(nonce).decode()}</Nonce>'
        '<Created xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-'
        f'utility-1.0.xsd">{created}</Created></UsernameToken></Security>'
    )
    return envelope(operation, security)


def envelope(operation, header):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
        'xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl">'
        f"<s:Header>{header}</s:Header><s:Body><tptz:{operation}>"
        f"<tptz:ProfileToken>prof0</tptz:ProfileToken></tptz:{operation}></s:Body></s:Envelope>"
    )


def post_ptz(server, port, source, body):
    return http_request(
        server, port, source, "POST", "/onvif/ptz_service", body.encode(),
        {"Content-Type": "application/soap+xml; charset=utf-8"},
    )


def onvif_status(server, port, source, user, password):
    status, body = post_ptz(server, port, source, signed_envelope("GetStatus", user, password))
    print(f"signed GetStatus from {source}: {status} {body[:300]}")
    if status != 200 or "GetStatusResponse" not in body or "PanTilt" not in body:
        return 1
    status, body = post_ptz(server, port, source, envelope("GetStatus", ""))
    print(f"unsigned GetStatus from {source}: {status} {body[:300]}")
    return 0 if "NotAuthorized" in body else 1


def onvif_stop(server, port, source, user, password, expected):
    status, body = post_ptz(server, port, source, signed_envelope("Stop", user, password))
    reason = re.search(r"<env:Text[^>]*>([^<]*)<", body)
    print(f"signed Stop from {source}: {status} " + (reason.group(1) if reason else body[:300]))
    if expected == "allowed":
        return 0 if status == 200 and "StopResponse" in body else 1
    return 0 if status != 200 and "--control-from" in body else 1


def page(server, port, source):
    status, body = http_request(server, port, source, "GET", "/")
    print(f"GET / from {source}: {status} {body[:80]!r}")
    return 0 if status == 200 and "<html" in body.lower() else 1


def shut_out(server, port, source, kind):
    if kind == "http":
        request = f"GET / HTTP/1.1\r\nHost: {server}:{port}\r\n\r\n"
    else:
        request = f"OPTIONS rtsp://{server}:{port}/live RTSP/1.0\r\nCSeq: 1\r\n\r\n"
    with socket.create_connection(
        (server, int(port)), timeout=TIMEOUT, source_address=(source, 0)
    ) as sock:
        try:
            sock.sendall(request.encode())
            answer = sock.recv(4096)
        except (ConnectionResetError, BrokenPipeError):
            answer = b""
        except socket.timeout:
            answer = b"(still open after the timeout)"
    print(f"{kind} from {source}: {answer[:60]!r} (closed unanswered: {not answer})")
    return 0 if not answer else 1


def rtsp_describe(server, port, source, user, password):
    uri = f"rtsp://{server}:{port}/live"

    def exchange(sock, cseq, authorization=""):
        request = f"DESCRIBE {uri} RTSP/1.0\r\nCSeq: {cseq}\r\nAccept: application/sdp\r\n"
        if authorization:
            request += f"Authorization: {authorization}\r\n"
        sock.sendall((request + "\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        head = head.decode(errors="replace")
        length = re.search(r"(?im)^content-length:\s*(\d+)", head)
        while length and len(body) < int(length.group(1)):
            chunk = sock.recv(4096)
            if not chunk:
                break
            body += chunk
        return head, body.decode(errors="replace")

    with socket.create_connection(
        (server, int(port)), timeout=TIMEOUT, source_address=(source, 0)
    ) as sock:
        head, _ = exchange(sock, 1)
        print("unsigned DESCRIBE:", head.splitlines()[0] if head else "(nothing)")
        challenge = re.search(r'(?im)^www-authenticate:\s*digest\s+(.*)$', head)
        if " 401 " not in head.splitlines()[0] or not challenge:
            return 1
        fields = dict(re.findall(r'(\w+)="([^"]*)"', challenge.group(1)))
        realm, nonce = fields["realm"], fields["nonce"]

        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()

        response = md5(f"{md5(f'{user}:{realm}:{password}')}:{nonce}:{md5(f'DESCRIBE:{uri}')}")
        authorization = (
            f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{uri}", '
            f'response="{response}"'
        )
        head, body = exchange(sock, 2, authorization)
        print("signed DESCRIBE:", head.splitlines()[0] if head else "(nothing)")
        return 0 if " 200 " in head.splitlines()[0] and "m=video" in body else 1


def config_defaults(help_path, conf_path, out_path):
    help_text = open(help_path).read()
    conf_lines = open(conf_path).read().splitlines()
    shown = {}
    for line in conf_lines:
        match = re.match(r"^#([a-z][a-z0-9-]*) = (.*)$", line)
        if match:
            shown[match.group(1)] = match.group(2)
    problems = []
    for match in re.finditer(r"(?m)^  (?:-\w,)?--([a-z][a-z0-9-]*)\S*(?: (\S+))?", help_text):
        name, kind = match.group(1), match.group(2) or ""
        if name in ("help", "version", "config"):
            continue
        if name not in shown:
            problems.append(f"{name}: no \"#{name} = ...\" line")
            continue
        default = kind.partition("=")[2] if "=" in kind else None
        value = shown[name].strip('"')
        if default is not None and value != default:
            problems.append(f"{name}: the file shows {value}, --help {default}")
        if default is None and kind == "" and value != "false":
            problems.append(f"{name}: a flag, off unless given, shown as {value}")
    for problem in problems:
        print("vzcamd.conf:", problem)
    with open(out_path, "w") as out:
        for name, value in shown.items():
            out.write(f"{name} = {value}\n")
    print(f"vzcamd.conf: {len(shown)} options shown with their defaults")
    return 1 if problems else 0


if __name__ == "__main__":
    commands = {"onvif-status": onvif_status, "onvif-stop": onvif_stop,
                "rtsp-describe": rtsp_describe, "page": page, "shut-out": shut_out,
                "config-defaults": config_defaults}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    sys.exit(commands[sys.argv[1]](*sys.argv[2:]))
