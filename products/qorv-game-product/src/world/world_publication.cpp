#include "publication_stages.h"
