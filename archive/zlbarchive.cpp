#include "archive/zlbarchive.h"
