#pragma once
// The program version shown in the About box and written into crash files.
#define TAVORA_VERSION "1.0.0.0831"
