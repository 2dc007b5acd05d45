"""A portable copy of the receiver for the web server tests: the program beside a
"webserver" folder of our own (its INI and document root), as an installer or a
build tree lays it out."""
import os
import shutil
import tempfile

from tavora_rig import program

SMALL = bytes((i * 7) % 251 for i in range(1000))
BIG = bytes((i * 13) % 253 for i in range(70000))
SECRET = b"secret outside the document root\n"


def make_copy(listener, docroot):
    """Returns (directory, executable). `listener`/`docroot`: INI keys of the groups."""
    top = tempfile.mkdtemp(prefix="tavora-web-")
    app = os.path.join(top, "app")
    os.makedirs(os.path.join(app, "webserver", "docroot", "sub"))
    exe = os.path.join(app, "TavoraServer")
    shutil.copy2(program("TavoraServer"), exe)
    src = os.path.join(os.path.dirname(program("TavoraServer")), "webserver", "docroot")
    root = os.path.join(app, "webserver", "docroot")
    for name in ("index.html", "index_cn.html", "style.css"):
        shutil.copy2(os.path.join(src, name), root)
    with open(os.path.join(root, "small.bin"), "wb") as f:
        f.write(SMALL)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(BIG)
    with open(os.path.join(root, "sub", "page.txt"), "wb") as f:
        f.write(b"inside\n")
    # Outside the root, beside the webserver folder, and links that point at it.
    with open(os.path.join(app, "webserver", "secret.txt"), "wb") as f:
        f.write(SECRET)
    os.symlink(os.path.join(app, "webserver", "secret.txt"), os.path.join(root, "outside.txt"))
    os.symlink(os.path.join(app, "webserver"), os.path.join(root, "updir"))
    with open(os.path.join(app, "webserver", "webserver.ini"), "w") as f:
        f.write("[listener]\n")
        for k, v in listener.items():
            f.write("%s=%s\n" % (k, v))
        f.write("[docroot]\npath=docroot\n")
        for k, v in docroot.items():
            f.write("%s=%s\n" % (k, v))
    return app, exe
