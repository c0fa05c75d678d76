#include "DriverState.h"
