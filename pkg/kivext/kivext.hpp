// The kivext runtime: everything an extension program needs, in one include.
#pragma once

#include <kivext/content_blocks.hpp>
#include <kivext/data_dir.hpp>
#include <kivext/durable_file.hpp>
#include <kivext/extension.hpp>
#include <kivext/files.hpp>
#include <kivext/format.hpp>
#include <kivext/prompt_args.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/replies.hpp>
#include <kivext/request_context.hpp>
#include <kivext/resources.hpp>
#include <kivext/result.hpp>
#include <kivext/run_and_exit.hpp>
#include <kivext/structured_tool.hpp>
#include <kivext/tool_options.hpp>
#include <kivext/tool_text.hpp>
#include <kivext/typed_tool.hpp>
#include <kivext/types.hpp>
#include <kivext/wire_names.hpp>
