#!/usr/bin/python3
# An FTP server for the FTP back-end's tests of answers that vsftpd never gives: pyftpdlib serving one
# folder to one user on 127.0.0.1, with the behaviours the options below switch on. It prints
# "PORT <n>" on its first output line once it listens, and logs every command it receives (PASS
# masked) to the log file, one line each, before it answers it.
#
#   --reply 'PREFIX|N|CODE|TEXT'   the N-th received line beginning with PREFIX (0: every one) gets
#                                  "CODE TEXT" instead of its work; CODE 421 also closes the connection
#   --greeting TEXT                the greeting, sent as given (lines separated by "\n")
#   --user-230                     USER logs in at once (230), no PASS asked for
#   --listing FILE                 every LIST sends the bytes of FILE as its listing
#   --drop-mid-listing             LIST sends half its listing, then both connections are cut
#   --stor-rest-refused            STOR after a REST above 0 is answered 451
#   --drop-after CMD               the first CMD does its work, then the connection is cut where its reply
#                                  would go
#   --refuse-after CMD             the first CMD does its work, then is answered "550 Refused." all the same
import argparse
import os
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument('--root', required=True)
parser.add_argument('--user', required=True)
parser.add_argument('--password', required=True)
parser.add_argument('--log', required=True)
parser.add_argument('--reply', action='append', default=[])
parser.add_argument('--greeting')
parser.add_argument('--user-230', action='store_true')
parser.add_argument('--listing')
parser.add_argument('--drop-mid-listing', action='store_true')
parser.add_argument('--stor-rest-refused', action='store_true')
parser.add_argument('--drop-after', action='append', default=[])
parser.add_argument('--refuse-after', action='append', default=[])
options = parser.parse_args()

rules = []
for rule in options.reply:
    prefix, nth, code, text = rule.split('|', 3)
    rules.append({'prefix': prefix, 'nth': int(nth), 'seen': 0, 'answer': code + ' ' + text, 'close': code == '421'})

log = open(options.log, 'a', buffering=1)


class Handler(FTPHandler):
    def handle(self):
        if options.greeting is None:
            return FTPHandler.handle(self)
        self.on_connect()
        for line in options.greeting.split('\n'):
            self.push(line + '\r\n')

    def pre_process_command(self, line, cmd, arg):
        log.write(('PASS ****' if cmd == 'PASS' else line) + '\n')
        for rule in rules:
            if not line.upper().startswith(rule['prefix'].upper()):
                continue
            rule['seen'] += 1
            if rule['nth'] in (0, rule['seen']):
                self.respond(rule['answer'])
                if rule['close']:
                    self.close_when_done()
                return
        if cmd == 'STOR' and options.stor_rest_refused and self._restart_position > 0:
            self._restart_position = 0
            self.respond('451 Restarting an upload is not allowed.')
            return
        if cmd in options.drop_after:
            options.drop_after.remove(cmd)
            self.cut_reply = True
        if cmd in options.refuse_after:
            options.refuse_after.remove(cmd)
            self.refuse_reply = True
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_USER(self, line):
        if not options.user_230:
            return FTPHandler.ftp_USER(self, line)
        self.username = line
        self.handle_auth_success(self.authorizer.get_home_dir(line), '', 'Logged in without a password.')

    def ftp_LIST(self, path):
        if options.listing is None and not options.drop_mid_listing:
            return FTPHandler.ftp_LIST(self, path)
        if options.listing is not None:
            data = open(options.listing, 'rb').read()
        else:
            data = b''.join(self.fs.format_list(path, sorted(self.fs.listdir(path))))
        if options.drop_mid_listing:
            # Half the listing, then the connection is cut where the transfer's end would come.
            self.dropping = True
            data = data[:len(data) // 2]
        self.push_dtp_data(data, cmd='LIST')
        return path

    def respond(self, resp, logfun=None):
        if getattr(self, 'cut_reply', False) or (getattr(self, 'dropping', False) and resp.startswith('226')):
            self.close()
            return
        if getattr(self, 'refuse_reply', False) and resp.startswith('2'):
            self.refuse_reply = False
            resp = '550 Refused.'
        if logfun is None:
            return FTPHandler.respond(self, resp)
        return FTPHandler.respond(self, resp, logfun)


authorizer = DummyAuthorizer()
authorizer.add_user(options.user, options.password, options.root, perm='elradfmwMT')
Handler.authorizer = authorizer
Handler.permit_foreign_addresses = False
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(64)
server = FTPServer(listener, Handler)
server.max_cons = 0
print('PORT %d' % listener.getsockname()[1], flush=True)
sys.stdout.close()
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
server.serve_forever()
