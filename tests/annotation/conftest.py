import os
import sys

here = os.path.dirname(__file__)
for d in ("rig", "airplay", "mirror", os.path.join("..", "tools", "sender")):
    sys.path.insert(0, os.path.join(here, "..", d))
