#include "core/ui/hl_init.h"

#include "core/utils/log.h"

mnw_struct mnw;
int ogl_inited = 0;
void (*g_finishup_thread_shutdown)() = nullptr;

void MACIBM_finishup(int full)
{
	if (full && g_finishup_thread_shutdown)
		g_finishup_thread_shutdown();
	// No display mode, GL windows or networking exist in this form of the shell.
	skyrend_dump_log_to_disk();
	skyrend_log_close_stream();
}
