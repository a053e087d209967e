/*
 * Defines the one global view record; its fields start at zero, with ui_scale at 1.
 */
#include "core/OGL/OGL_view.h"

OGL_view_struct ogl_view;
