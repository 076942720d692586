// filled in once the processor has its parameters
#include "ClapPluginFixture.h"
