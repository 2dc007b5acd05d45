import os
import sys

here = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(here, "..", "rig"))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "sender"))
sys.path.insert(0, os.path.join(here, "..", "browsershare"))
