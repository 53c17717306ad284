#include "platform/db/qvtDataSet.h"

// The class is complete in its header; this unit keeps the layout of one
// header and one source per unit.
