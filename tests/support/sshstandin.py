#!/usr/bin/python3
"""A scriptable SSH and SFTP server for the SFTP storage's tests (paramiko), for the answers a real
OpenSSH never gives. Listens on 127.0.0.1 at a free port, writes "PORT <n>" to standard output once
it listens, and logs what it saw to standard error. Serves the folder --root as the SFTP root.

Logins: --methods is the list the server announces (any letter case, comma-separated); a password
login succeeds with --user and --password; keyboard-interactive asks --prompts questions and succeeds
when every answer is the password.

Names under the root that behave on their own:
  listing/   lists ".", "..", a pipe "pipe", then the files "first" and "second", in that order
  hostile/   lists the names "../x", "a/b" and "ok"
  noperm/    lists "nomode", an entry without permissions
  exists11   opening it answers status 11 (file already exists)
  status30   opening it answers status 30
  longlink   reading the link answers a target of 70,000 bytes
  statvfs of "slow" answers after 6 s, of "huge" with sizes past 2^63; any other answers status 8
With --no-append, opening an existing file for writing without truncating it answers status 4.
Renames replace an existing target.
"""
import argparse
import os
import socket
import stat
import sys
import threading
import time

import paramiko
from paramiko.message import Message
from paramiko.py3compat import long
from paramiko.sftp import CMD_EXTENDED, CMD_EXTENDED_REPLY, SFTP_FAILURE, SFTP_OK, SFTP_OP_UNSUPPORTED

ARGS = None


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def status_of(error):
    return paramiko.SFTPServer.convert_errno(error.errno)


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return ARGS.methods

    def check_auth_password(self, username, password):
        ok = username == ARGS.user and password == ARGS.password
        log("password %s" % ("accepted" if ok else "refused"))
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        log("keyboard-interactive with %d prompts" % ARGS.prompts)
        query = paramiko.InteractiveQuery("", "")
        for i in range(ARGS.prompts):
            query.add_prompt("Question %d: " % (i + 1), False)
        return query

    def check_auth_interactive_response(self, responses):
        answers = list(responses)
        log("answers %d, %d empty" % (len(answers), sum(1 for a in answers if not a)))
        ok = len(answers) == ARGS.prompts and all(a == ARGS.password for a in answers)
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class Handle(paramiko.SFTPHandle):
    def stat(self):
        try:
            return paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return status_of(e)


def entry(name, mode, size=0):
    attributes = paramiko.SFTPAttributes()
    attributes.filename = name
    if mode is not None:
        attributes.st_mode = mode
    attributes.st_size = size
    attributes.st_uid = 0
    attributes.st_gid = 0
    attributes.st_atime = 1000
    attributes.st_mtime = 1000
    return attributes


SCRIPTED = {
    "listing": [entry(".", stat.S_IFDIR | 0o755), entry("..", stat.S_IFDIR | 0o755),
                entry("pipe", stat.S_IFIFO | 0o644), entry("first", stat.S_IFREG | 0o644, 1),
                entry("second", stat.S_IFREG | 0o644, 2)],
    "hostile": [entry("../x", stat.S_IFREG | 0o644), entry("a/b", stat.S_IFREG | 0o644),
                entry("ok", stat.S_IFREG | 0o644)],
    "noperm": [entry("nomode", None)],
}


class Files(paramiko.SFTPServerInterface):
    def local(self, path):
        return os.path.join(ARGS.root, os.path.normpath("/" + path).lstrip("/"))

    def name(self, path):
        return os.path.normpath("/" + path).lstrip("/")

    def list_folder(self, path):
        if self.name(path) in SCRIPTED:
            return list(SCRIPTED[self.name(path)])
        try:
            out = []
            for name in os.listdir(self.local(path)):
                attributes = paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(self.local(path), name)))
                attributes.filename = name
                out.append(attributes)
            return out
        except OSError as e:
            return status_of(e)

    def stat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(self.local(path)))
        except OSError as e:
            return status_of(e)

    def lstat(self, path):
        if self.name(path) in SCRIPTED:
            return entry(self.name(path), stat.S_IFDIR | 0o755)
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(self.local(path)))
        except OSError as e:
            return status_of(e)

    def open(self, path, flags, attr):
        name = self.name(path)
        if name == "exists11":
            return 11
        if name == "status30":
            return 30
        local = self.local(path)
        writing = flags & (os.O_WRONLY | os.O_RDWR)
        if ARGS.no_append and writing and not flags & os.O_TRUNC and os.path.exists(local):
            log("open without truncation refused")
            return SFTP_FAILURE
        try:
            fd = os.open(local, flags | getattr(os, "O_BINARY", 0), 0o644)
            mode = "r+b" if writing and flags & os.O_RDWR else ("wb" if writing else "rb")
            if writing and not flags & os.O_RDWR:
                mode = "ab" if flags & os.O_APPEND else "wb"
            f = os.fdopen(fd, mode)
        except OSError as e:
            return status_of(e)
        handle = Handle(flags)
        handle.filename = local
        handle.readfile = f
        handle.writefile = f
        return handle

    def remove(self, path):
        try:
            os.remove(self.local(path))
        except OSError as e:
            return status_of(e)
        return SFTP_OK

    def rename(self, oldpath, newpath):
        try:
            os.replace(self.local(oldpath), self.local(newpath))
        except OSError as e:
            return status_of(e)
        log("rename replaced")
        return SFTP_OK

    def mkdir(self, path, attr):
        try:
            os.mkdir(self.local(path), 0o755)
        except OSError as e:
            return status_of(e)
        return SFTP_OK

    def rmdir(self, path):
        try:
            os.rmdir(self.local(path))
        except OSError as e:
            return status_of(e)
        return SFTP_OK

    def chattr(self, path, attr):
        try:
            paramiko.SFTPServer.set_file_attr(self.local(path), attr)
        except OSError as e:
            return status_of(e)
        return SFTP_OK

    def symlink(self, target_path, path):
        try:
            os.symlink(target_path, self.local(path))
        except OSError as e:
            return status_of(e)
        return SFTP_OK

    def readlink(self, path):
        if self.name(path) == "longlink":
            return "x" * 70000
        try:
            return os.readlink(self.local(path))
        except OSError as e:
            return status_of(e)


class Sftp(paramiko.SFTPServer):
    def _process(self, t, request_number, msg):
        if t == CMD_EXTENDED:
            tag = msg.get_text()
            if tag == "statvfs@openssh.com":
                path = os.path.normpath("/" + msg.get_text()).lstrip("/")
                log("statvfs %s" % path)
                if path == "slow":
                    time.sleep(6)
                    values = [4096] * 11
                elif path == "huge":
                    values = [4096, 1 << 32, 1 << 40, 1 << 40, 1 << 40, 0, 0, 0, 0, 0, 255]
                else:
                    self._send_status(request_number, SFTP_OP_UNSUPPORTED)
                    return
                reply = Message()
                reply.add_int(request_number)
                for value in values:
                    reply.add_int64(value)
                self._send_packet(CMD_EXTENDED_REPLY, reply)
                return
            msg.rewind()
            msg.get_int()
        super()._process(t, request_number, msg)


def serve(connection, host_key):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", Sftp, Files)
    try:
        transport.start_server(server=Server())
    except Exception as e:
        log("session failed: %s" % e)
        return
    while transport.is_active():
        time.sleep(0.05)
    log("session ended")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--methods", default="password")
    parser.add_argument("--prompts", type=int, default=1)
    parser.add_argument("--no-append", action="store_true")
    ARGS = parser.parse_args()
    host_key = paramiko.RSAKey.from_private_key_file(ARGS.host_key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, host_key), daemon=True).start()


if __name__ == "__main__":
    main()
