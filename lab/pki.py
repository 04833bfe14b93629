"""The laboratory's certificate authorities, made with the openssl command at lab start.

- "public": a root and an intermediate named like the public Web PKI (the program's public-issuer
  markers know them), which sign the service's server certificate; every school computer trusts the
  root, as it trusts the real public roots.
- "fortinet": the authority of a bumping proxy named like a FortiGate appliance.
- "school": the authority of a bumping proxy that a school made itself (no known vendor name).
"""

import os
import subprocess

PROXY_NAME = "proxy.lycee.lan"      # the school's HTTPS proxy


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Authority:
    """One certificate authority: its certificate and key files (PEM)."""

    def __init__(self, cert, key):
        self.cert = cert
        self.key = key

    def pem(self):
        with open(self.cert) as f:
            return f.read()


def _make_root(folder, name, subject):
    cert = os.path.join(folder, name + ".crt")
    key = os.path.join(folder, name + ".key")
    ext = os.path.join(folder, name + ".ext")
    _write(ext, "[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n")
    _openssl("req", "-x509", "-new", "-newkey", "rsa:2048",
             "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-utf8", "-subj", subject,
             "-config", ext, "-extensions", "v3", "-set_serial", "0x" + os.urandom(8).hex(),
             cwd=folder)
    return Authority(cert, key)


def _sign(folder, name, subject, issuer, extensions):
    cert = os.path.join(folder, name + ".crt")
    key = os.path.join(folder, name + ".key")
    csr = os.path.join(folder, name + ".csr")
    ext = os.path.join(folder, name + ".ext")
    _write(ext, "[v3]\n" + extensions)
    _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", csr, "-utf8", "-subj", subject, cwd=folder)
    _openssl("x509", "-req", "-in", csr, "-CA", issuer.cert, "-CAkey", issuer.key,
             "-set_serial", "0x" + os.urandom(8).hex(), "-days", "20", "-out", cert,
             "-extfile", ext, "-extensions", "v3", cwd=folder)
    return Authority(cert, key)


class LabPKI:
    """Every certificate of one lab run, made in `folder`."""

    def __init__(self, folder, server_names):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.public_root = _make_root(folder, "public-root",
                                      "/C=US/O=Internet Security Research Group/CN=ISRG Root X1")
        self.public_intermediate = _sign(
            folder, "public-r11", "/C=US/O=Let's Encrypt/CN=R11", self.public_root,
            "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
        sans = ",".join("DNS:" + n for n in server_names)
        self.server = _sign(
            folder, "service", "/CN=" + server_names[0], self.public_intermediate,
            "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=" + sans + "\n"
            "authorityKeyIdentifier=keyid\n")
        # What the service's servers send: the leaf and the intermediate, not the root.
        self.server_chain = os.path.join(folder, "service-chain.crt")
        with open(self.server_chain, "w") as f:
            f.write(self.server.pem() + self.public_intermediate.pem())
        self.fortinet = _make_root(folder, "fortinet", "/C=US/O=Fortinet/CN=Fortinet_CA_SSL")
        # Accented, and with an ampersand, as a school would name it: the report must carry both.
        self.school = _make_root(folder, "school", "/C=FR/O=Lycée Jean Moulin & Campus/CN=Proxy filtrant")
        # The school's HTTPS proxy: a server certificate from the school's own authority, which the
        # computer does not trust.
        self.proxy_server = _sign(
            folder, "proxy-server", "/CN=" + PROXY_NAME, self.school,
            "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:" + PROXY_NAME + "\n")
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o644)

    def bundle(self, path, *authorities):
        """Writes a trust bundle of the public root and the given authorities; returns its path."""
        with open(path, "w") as f:
            f.write(self.public_root.pem())
            for a in authorities:
                f.write(a.pem())
        os.chmod(path, 0o644)
        return path

    def squid_pem(self, authority, path):
        """squid's tls-cert file: the authority's certificate followed by its key."""
        with open(path, "w") as f:
            f.write(authority.pem())
            with open(authority.key) as k:
                f.write(k.read())
        os.chmod(path, 0o640)
        return path
