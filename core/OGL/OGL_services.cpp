// Adapters from the graphics layer to the runtime's services. Where a
// service's header is not part of the tree yet, a minimal stand-in keeps the
// layer buildable; each is replaced by the real call once its area exists.
#include "core/OGL/OGL_services.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#if __has_include("core/utils/cmdline.h")
#include "core/utils/cmdline.h"
#define OGL_HAVE_CMDLINE 1
#endif
#if __has_include("core/utils/log.h")
#include "core/utils/log.h"
#define OGL_HAVE_LOG 1
#endif
#if __has_include("core/ui/alert.h")
#include "core/ui/alert.h"
#define OGL_HAVE_ALERT 1
#endif
#if __has_include("core/utils/translate.h")
#include "core/utils/translate.h"
#define OGL_HAVE_TRANSLATE 1
#endif
#if __has_include("core/memory/memory.h")
#include "core/memory/memory.h"
#define OGL_HAVE_MEMORY 1
#endif
#if __has_include("core/thread/THREAD.h")
#include "core/thread/THREAD.h"
#define OGL_HAVE_THREAD 1
#endif
#if __has_include("core/ui/xtim.h")
#include "core/ui/xtim.h"
#define OGL_HAVE_XTIM 1
#endif

namespace ogl_svc {

bool has_option(const char* key)
{
#ifdef OGL_HAVE_CMDLINE
	return cmdline.has_option(key);
#else
	(void)key;
	return false;
#endif
}

std::string get_option(const char* key)
{
#ifdef OGL_HAVE_CMDLINE
	return cmdline.get_option(key);
#else
	(void)key;
	return std::string();
#endif
}

void log_raw(const std::string& text)
{
#ifdef OGL_HAVE_LOG
	xer << text;
#else
	std::fputs(text.c_str(), stderr);
#endif
}

void alert(const std::string& l1, const std::string& l2, const std::string& l3,
	const std::string& l4, int mode, const char* file, int line)
{
#ifdef OGL_HAVE_ALERT
	__MACIBM_alert(0, l1.c_str(), l2.c_str(), l3.c_str(), l4.c_str(), (MACIBM_alert_mode_t)mode, file, line);
#else
	std::fprintf(stderr, "ALERT mode %d (%s:%d)\n%s\n%s\n%s\n%s\n", mode, file, line,
		l1.c_str(), l2.c_str(), l3.c_str(), l4.c_str());
	std::fflush(stderr);
	if (mode == 2) std::exit(0);
	if (mode == 3) std::exit(1);
#endif
}

std::string tr(const char* english)
{
#ifdef OGL_HAVE_TRANSLATE
	return UTL_translate_string(english, 0);
#else
	return english;
#endif
}

void out_of_memory()
{
#ifdef OGL_HAVE_MEMORY
	UTL_total_mem_fail_msg();
#else
	alert("Out of memory.", "", "", "", 3, "core/OGL/OGL_services", __LINE__);
#endif
	std::abort();  // not reached: the alert ends the program
}

void* alloc_retry(unsigned long bytes)
{
#ifdef OGL_HAVE_MEMORY
	return malloc_retry(bytes);
#else
	void* p = std::malloc(bytes);
	if (!p) out_of_memory();
	return p;
#endif
}

bool is_main_thread()
{
#ifdef OGL_HAVE_THREAD
	return THREAD_is_main_thread();
#else
	return true;
#endif
}

void add_swap_time(float seconds)
{
#ifdef OGL_HAVE_XTIM
	xtim.swap_time_sum += seconds;
#else
	(void)seconds;
#endif
}

}  // namespace ogl_svc
