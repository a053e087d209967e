// Entry-point lists of the capability record, one X(type, name) per slot,
// in the record's order. Private to core/OGL.
#pragma once

// Entry points of OpenGL 1.3 through 2.1 beyond the 1.1 base: vertex attributes, shaders and
// programs, uniforms, separate stencil and blend state, compressed textures, buffer objects,
// queries and the non-square matrix uniforms. Each X(type, name) pairs a PFN...PROC pointer
// typedef from glext.h with the GL function's name. This header includes nothing, so whoever
// expands a list must have those typedefs declared first. Since the record's slots follow this
// order, adding, removing or moving an entry shifts every later slot. Every line but the last ends
// in a backslash, so an entry appended at the end needs one added to the line before it.
#define OGL_PROCS_CORE(X)                                          \
  X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)                           \
  X(PFNGLVERTEXATTRIB1DPROC, glVertexAttrib1d)                     \
  X(PFNGLVERTEXATTRIB1DVPROC, glVertexAttrib1dv)                   \
  X(PFNGLVERTEXATTRIB1FPROC, glVertexAttrib1f)                     \
  X(PFNGLVERTEXATTRIB1FVPROC, glVertexAttrib1fv)                   \
  X(PFNGLVERTEXATTRIB1SPROC, glVertexAttrib1s)                     \
  X(PFNGLVERTEXATTRIB1SVPROC, glVertexAttrib1sv)                   \
  X(PFNGLVERTEXATTRIB2DPROC, glVertexAttrib2d)                     \
  X(PFNGLVERTEXATTRIB2DVPROC, glVertexAttrib2dv)                   \
  X(PFNGLVERTEXATTRIB2FPROC, glVertexAttrib2f)                     \
  X(PFNGLVERTEXATTRIB2FVPROC, glVertexAttrib2fv)                   \
  X(PFNGLVERTEXATTRIB2SPROC, glVertexAttrib2s)                     \
  X(PFNGLVERTEXATTRIB2SVPROC, glVertexAttrib2sv)                   \
  X(PFNGLVERTEXATTRIB3DPROC, glVertexAttrib3d)                     \
  X(PFNGLVERTEXATTRIB3DVPROC, glVertexAttrib3dv)                   \
  X(PFNGLVERTEXATTRIB3FPROC, glVertexAttrib3f)                     \
  X(PFNGLVERTEXATTRIB3FVPROC, glVertexAttrib3fv)                   \
  X(PFNGLVERTEXATTRIB3SPROC, glVertexAttrib3s)                     \
  X(PFNGLVERTEXATTRIB3SVPROC, glVertexAttrib3sv)                   \
  X(PFNGLVERTEXATTRIB4NBVPROC, glVertexAttrib4Nbv)                 \
  X(PFNGLVERTEXATTRIB4NIVPROC, glVertexAttrib4Niv)                 \
  X(PFNGLVERTEXATTRIB4NSVPROC, glVertexAttrib4Nsv)                 \
  X(PFNGLVERTEXATTRIB4NUBPROC, glVertexAttrib4Nub)                 \
  X(PFNGLVERTEXATTRIB4NUBVPROC, glVertexAttrib4Nubv)               \
  X(PFNGLVERTEXATTRIB4NUIVPROC, glVertexAttrib4Nuiv)               \
  X(PFNGLVERTEXATTRIB4NUSVPROC, glVertexAttrib4Nusv)               \
  X(PFNGLVERTEXATTRIB4BVPROC, glVertexAttrib4bv)                   \
  X(PFNGLVERTEXATTRIB4DPROC, glVertexAttrib4d)                     \
  X(PFNGLVERTEXATTRIB4DVPROC, glVertexAttrib4dv)                   \
  X(PFNGLVERTEXATTRIB4FPROC, glVertexAttrib4f)                     \
  X(PFNGLVERTEXATTRIB4FVPROC, glVertexAttrib4fv)                   \
  X(PFNGLVERTEXATTRIB4IVPROC, glVertexAttrib4iv)                   \
  X(PFNGLVERTEXATTRIB4SPROC, glVertexAttrib4s)                     \
  X(PFNGLVERTEXATTRIB4SVPROC, glVertexAttrib4sv)                   \
  X(PFNGLVERTEXATTRIB4UBVPROC, glVertexAttrib4ubv)                 \
  X(PFNGLVERTEXATTRIB4UIVPROC, glVertexAttrib4uiv)                 \
  X(PFNGLVERTEXATTRIB4USVPROC, glVertexAttrib4usv)                 \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)           \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)   \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray) \
  X(PFNGLGETVERTEXATTRIBDVPROC, glGetVertexAttribdv)               \
  X(PFNGLGETVERTEXATTRIBFVPROC, glGetVertexAttribfv)               \
  X(PFNGLGETVERTEXATTRIBIVPROC, glGetVertexAttribiv)               \
  X(PFNGLGETVERTEXATTRIBPOINTERVPROC, glGetVertexAttribPointerv)   \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                         \
  X(PFNGLDETACHSHADERPROC, glDetachShader)                         \
  X(PFNGLCREATESHADERPROC, glCreateShader)                         \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                         \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                       \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                       \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                         \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                           \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                             \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                       \
  X(PFNGLVALIDATEPROGRAMPROC, glValidateProgram)                   \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                               \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                               \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                               \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                               \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                               \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                               \
  X(PFNGLUNIFORM3IPROC, glUniform3i)                               \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                               \
  X(PFNGLUNIFORM1FVPROC, glUniform1fv)                             \
  X(PFNGLUNIFORM2FVPROC, glUniform2fv)                             \
  X(PFNGLUNIFORM3FVPROC, glUniform3fv)                             \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                             \
  X(PFNGLUNIFORM1IVPROC, glUniform1iv)                             \
  X(PFNGLUNIFORM2IVPROC, glUniform2iv)                             \
  X(PFNGLUNIFORM3IVPROC, glUniform3iv)                             \
  X(PFNGLUNIFORM4IVPROC, glUniform4iv)                             \
  X(PFNGLUNIFORMMATRIX2FVPROC, glUniformMatrix2fv)                 \
  X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv)                 \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                 \
  X(PFNGLISSHADERPROC, glIsShader)                                 \
  X(PFNGLISPROGRAMPROC, glIsProgram)                               \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                           \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                         \
  X(PFNGLGETATTACHEDSHADERSPROC, glGetAttachedShaders)             \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                 \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)               \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)             \
  X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                 \
  X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                         \
  X(PFNGLGETUNIFORMIVPROC, glGetUniformiv)                         \
  X(PFNGLGETSHADERSOURCEPROC, glGetShaderSource)                   \
  X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)             \
  X(PFNGLGETACTIVEATTRIBPROC, glGetActiveAttrib)                   \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)               \
  X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate)           \
  X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate)               \
  X(PFNGLSTENCILMASKSEPARATEPROC, glStencilMaskSeparate)           \
  X(PFNGLCOMPRESSEDTEXIMAGE3DPROC, glCompressedTexImage3D)         \
  X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D)         \
  X(PFNGLCOMPRESSEDTEXIMAGE1DPROC, glCompressedTexImage1D)         \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE3DPROC, glCompressedTexSubImage3D)   \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D)   \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE1DPROC, glCompressedTexSubImage1D)   \
  X(PFNGLGETCOMPRESSEDTEXIMAGEPROC, glGetCompressedTexImage)       \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)               \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                             \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                       \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                             \
  X(PFNGLISBUFFERPROC, glIsBuffer)                                 \
  X(PFNGLBUFFERDATAPROC, glBufferData)                             \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                       \
  X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData)                 \
  X(PFNGLMAPBUFFERPROC, glMapBuffer)                               \
  X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                           \
  X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv)         \
  X(PFNGLGETBUFFERPOINTERVPROC, glGetBufferPointerv)               \
  X(PFNGLGENQUERIESPROC, glGenQueries)                             \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                       \
  X(PFNGLISQUERYPROC, glIsQuery)                                   \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                             \
  X(PFNGLENDQUERYPROC, glEndQuery)                                 \
  X(PFNGLGETQUERYIVPROC, glGetQueryiv)                             \
  X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                 \
  X(PFNGLGETQUERYOBJECTUIVPROC, glGetQueryObjectuiv)               \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)       \
  X(PFNGLUNIFORMMATRIX2X3FVPROC, glUniformMatrix2x3fv)             \
  X(PFNGLUNIFORMMATRIX3X2FVPROC, glUniformMatrix3x2fv)             \
  X(PFNGLUNIFORMMATRIX2X4FVPROC, glUniformMatrix2x4fv)             \
  X(PFNGLUNIFORMMATRIX4X2FVPROC, glUniformMatrix4x2fv)             \
  X(PFNGLUNIFORMMATRIX3X4FVPROC, glUniformMatrix3x4fv)             \
  X(PFNGLUNIFORMMATRIX4X3FVPROC, glUniformMatrix4x3fv)

// The vertex array object entry points, with core names and no suffix (GL 3.0 and
// ARB_vertex_array_object). As a list of its own, it can be expanded or left out apart from
// OGL_PROCS_CORE.
#define OGL_PROCS_VAO(X)                               \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)       \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays) \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)       \
  X(PFNGLISVERTEXARRAYPROC, glIsVertexArray)

// A one-entry list: EXT_geometry_shader4's program parameter call. In that extension it sets a
// program's geometry input type, output type and maximum output vertex count, which must be set
// before the program is linked.
#define OGL_PROCS_GSHADER(X) X(PFNGLPROGRAMPARAMETERIEXTPROC, glProgramParameteriEXT)

// Uniform buffer object entry points (ARB_uniform_buffer_object, core in GL 3.1), without suffix.
// They query uniform indices, offsets and block layouts, assign a block to a binding point, and
// bind a whole buffer, or a range of it, to that point.
#define OGL_PROCS_UBO(X)                                             \
  X(PFNGLGETUNIFORMINDICESPROC, glGetUniformIndices)                 \
  X(PFNGLGETACTIVEUNIFORMSIVPROC, glGetActiveUniformsiv)             \
  X(PFNGLGETACTIVEUNIFORMNAMEPROC, glGetActiveUniformName)           \
  X(PFNGLGETUNIFORMBLOCKINDEXPROC, glGetUniformBlockIndex)           \
  X(PFNGLGETACTIVEUNIFORMBLOCKIVPROC, glGetActiveUniformBlockiv)     \
  X(PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC, glGetActiveUniformBlockName) \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, glUniformBlockBinding)             \
  X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                     \
  X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)

// EXT_framebuffer_object entry points, all with the EXT suffix, including the mipmap generation
// that this extension also provides. An expansion that looks each name up by its spelling asks for
// the EXT symbols, not the GL 3.0 core ones.
#define OGL_PROCS_FBO(X)                                                                       \
  X(PFNGLISRENDERBUFFEREXTPROC, glIsRenderbufferEXT)                                           \
  X(PFNGLBINDRENDERBUFFEREXTPROC, glBindRenderbufferEXT)                                       \
  X(PFNGLDELETERENDERBUFFERSEXTPROC, glDeleteRenderbuffersEXT)                                 \
  X(PFNGLGENRENDERBUFFERSEXTPROC, glGenRenderbuffersEXT)                                       \
  X(PFNGLRENDERBUFFERSTORAGEEXTPROC, glRenderbufferStorageEXT)                                 \
  X(PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC, glGetRenderbufferParameterivEXT)                   \
  X(PFNGLISFRAMEBUFFEREXTPROC, glIsFramebufferEXT)                                             \
  X(PFNGLBINDFRAMEBUFFEREXTPROC, glBindFramebufferEXT)                                         \
  X(PFNGLDELETEFRAMEBUFFERSEXTPROC, glDeleteFramebuffersEXT)                                   \
  X(PFNGLGENFRAMEBUFFERSEXTPROC, glGenFramebuffersEXT)                                         \
  X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, glCheckFramebufferStatusEXT)                           \
  X(PFNGLFRAMEBUFFERTEXTURE1DEXTPROC, glFramebufferTexture1DEXT)                               \
  X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, glFramebufferTexture2DEXT)                               \
  X(PFNGLFRAMEBUFFERTEXTURE3DEXTPROC, glFramebufferTexture3DEXT)                               \
  X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, glFramebufferRenderbufferEXT)                         \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC, glGetFramebufferAttachmentParameterivEXT) \
  X(PFNGLGENERATEMIPMAPEXTPROC, glGenerateMipmapEXT)

// EXT_framebuffer_blit's single entry point. It copies a rectangle from the read framebuffer to
// the draw framebuffer, with scaling and a chosen filter.
#define OGL_PROCS_BLIT(X) X(PFNGLBLITFRAMEBUFFEREXTPROC, glBlitFramebufferEXT)

// EXT_draw_buffers2: a colour mask and an enable (such as blending) set per draw buffer, and the
// indexed queries that read them back.
#define OGL_PROCS_DRAWBUF2(X)                                \
  X(PFNGLCOLORMASKINDEXEDEXTPROC, glColorMaskIndexedEXT)     \
  X(PFNGLGETBOOLEANINDEXEDVEXTPROC, glGetBooleanIndexedvEXT) \
  X(PFNGLGETINTEGERINDEXEDVEXTPROC, glGetIntegerIndexedvEXT) \
  X(PFNGLENABLEINDEXEDEXTPROC, glEnableIndexedEXT)           \
  X(PFNGLDISABLEINDEXEDEXTPROC, glDisableIndexedEXT)         \
  X(PFNGLISENABLEDINDEXEDEXTPROC, glIsEnabledIndexedEXT)

// Instancing. The ARB attribute divisor makes an attribute advance once per instance instead of
// once per vertex; the other two draw arrays or elements a given number of times.
#define OGL_PROCS_INSTANCE(X)                                  \
  X(PFNGLVERTEXATTRIBDIVISORARBPROC, glVertexAttribDivisorARB) \
  X(PFNGLDRAWARRAYSINSTANCEDARBPROC, glDrawArraysInstancedARB) \
  X(PFNGLDRAWELEMENTSINSTANCEDARBPROC, glDrawElementsInstancedARB)

// EXT_gpu_shader4 entry points. They set and read unsigned integer uniforms, and bind or look up
// the colour number of a fragment shader output by its name.
#define OGL_PROCS_GPUSHADER4(X)                                  \
  X(PFNGLGETUNIFORMUIVEXTPROC, glGetUniformuivEXT)               \
  X(PFNGLBINDFRAGDATALOCATIONEXTPROC, glBindFragDataLocationEXT) \
  X(PFNGLGETFRAGDATALOCATIONEXTPROC, glGetFragDataLocationEXT)   \
  X(PFNGLUNIFORM1UIEXTPROC, glUniform1uiEXT)                     \
  X(PFNGLUNIFORM2UIEXTPROC, glUniform2uiEXT)                     \
  X(PFNGLUNIFORM3UIEXTPROC, glUniform3uiEXT)                     \
  X(PFNGLUNIFORM4UIEXTPROC, glUniform4uiEXT)                     \
  X(PFNGLUNIFORM1UIVEXTPROC, glUniform1uivEXT)                   \
  X(PFNGLUNIFORM2UIVEXTPROC, glUniform2uivEXT)                   \
  X(PFNGLUNIFORM3UIVEXTPROC, glUniform3uivEXT)                   \
  X(PFNGLUNIFORM4UIVEXTPROC, glUniform4uivEXT)

// ARB_sync fence objects (core in GL 3.2). A fence is inserted, then waited on either by the
// client with a timeout or in the server; it can also be queried and deleted. glGetInteger64v
// belongs to the same extension and reads 64-bit values, such as the longest server wait allowed.
#define OGL_PROCS_SYNC(X)                      \
  X(PFNGLFENCESYNCPROC, glFenceSync)           \
  X(PFNGLISSYNCPROC, glIsSync)                 \
  X(PFNGLDELETESYNCPROC, glDeleteSync)         \
  X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync) \
  X(PFNGLWAITSYNCPROC, glWaitSync)             \
  X(PFNGLGETINTEGER64VPROC, glGetInteger64v)   \
  X(PFNGLGETSYNCIVPROC, glGetSynciv)

// ARB_copy_buffer's single entry point. It copies a byte range from one buffer object to another
// without mapping either of them.
#define OGL_PROCS_COPYBUF(X) X(PFNGLCOPYBUFFERSUBDATAPROC, glCopyBufferSubData)

// ARB_debug_output. Its four calls filter which driver messages are reported, insert the
// application's own messages, install a callback that receives each message, and read messages
// from the log when no callback is set.
#define OGL_PROCS_DEBUG(X)                                       \
  X(PFNGLDEBUGMESSAGECONTROLARBPROC, glDebugMessageControlARB)   \
  X(PFNGLDEBUGMESSAGEINSERTARBPROC, glDebugMessageInsertARB)     \
  X(PFNGLDEBUGMESSAGECALLBACKARBPROC, glDebugMessageCallbackARB) \
  X(PFNGLGETDEBUGMESSAGELOGARBPROC, glGetDebugMessageLogARB)

// The EXT layer attachment. It attaches one layer of an array or 3D texture to a framebuffer
// attachment point, and its name keeps the EXT suffix.
#define OGL_PROCS_ARRAYLAYER(X) X(PFNGLFRAMEBUFFERTEXTURELAYEREXTPROC, glFramebufferTextureLayerEXT)
