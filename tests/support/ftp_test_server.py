"""A real FTP server for the chat's transfer tests (pyftpdlib on loopback).

Prints the port it listens on, then serves until killed. Options shape the server the way a test
needs it: without MLSD (LIST only), with an extra raw line in every listing, an MLSD listing that
never ends, slow transfers, or a rename that refuses to replace an existing file.
"""
import argparse
import errno
import itertools
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--inject-mlsd", default="")
    parser.add_argument("--inject-list", default="")
    parser.add_argument("--endless-mlsd", action="store_true", help="MLSD sends entries until the client leaves")
    parser.add_argument("--no-rename-over", action="store_true", help="RNTO onto an existing file is refused")
    parser.add_argument("--send-limit", type=int, default=0, help="download bytes per second")
    parser.add_argument("--receive-limit", type=int, default=0, help="upload bytes per second")
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)

    class InjectingFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            yield from super().format_list(basedir, listing, ignore_err)
            if args.inject_list:
                yield (args.inject_list + "\r\n").encode("utf8")

        def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
            yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
            if args.inject_mlsd:
                yield (args.inject_mlsd + "\r\n").encode("utf8")
            if args.endless_mlsd:
                for block in itertools.count():
                    yield "".join("type=file;size=4;modify=20200101000000; endless-%d-%d.txt\r\n" % (block, i)
                                  for i in range(1000)).encode("utf8")

        def rename(self, src, dst):
            if args.no_rename_over and os.path.exists(dst):
                raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))
            super().rename(src, dst)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.abstracted_fs = InjectingFS
    Handler.passive_ports = None
    if args.no_mlsd:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}
    if args.send_limit or args.receive_limit:
        class Slow(ThrottledDTPHandler):
            write_limit = args.send_limit
            read_limit = args.receive_limit
        Handler.dtp_handler = Slow

    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
