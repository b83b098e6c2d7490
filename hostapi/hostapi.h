// Everything the server provides to the plug-in.
#pragma once

#include "hostapi/algos_dir.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "hostapi/port_configuration.h"
#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"
#include "hostapi/tracker_app_shared.h"
#include "hostapi/types.h"
