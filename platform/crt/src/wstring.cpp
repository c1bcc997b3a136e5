#include "platform/crt.h"
