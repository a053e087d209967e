// The glyph shader of the text renderer. Glyph quads come from the shared
// quad stream: a position (2 floats) and an atlas coordinate per vertex. The
// text colour is the constant attribute a_color and the outline colour the
// constant attribute a_texcoord1; both already carry the draw's alpha.
//
// One file, both stages (VSHADER / FSHADER). Condition:
//   BORDER 0  a one-channel GL_ALPHA coverage atlas: the glyph is the text
//             colour with its alpha times the coverage (read from .a)
//   BORDER 1  a two-channel GL_RG atlas, fill coverage in .r and outline
//             coverage in .g; the outline colour shows where the outline
//             covers and the fill does not. The result is premultiplied by
//             alpha (blend with GL_ONE, GL_ONE_MINUS_SRC_ALPHA).
//
// Written for every header the program may put in front: no version line,
// "#version 120", "#version 150 compatibility", and the core header.

#if defined(HAS_CORE)
#define TEX2D texture
#else
#define TEX2D texture2D
#endif

varying vec2 v_tex;
varying vec4 v_color;
#if BORDER
varying vec4 v_color2;
#endif

#if VSHADER
attribute vec4 a_vertex;
attribute vec4 a_color;
attribute vec2 a_texcoord0;
attribute vec4 a_texcoord1;

uniform mat4 u_mvp_matrix;

void main()
{
	gl_Position = u_mvp_matrix * a_vertex;
	v_tex = a_texcoord0;
	v_color = a_color;
#if BORDER
	v_color2 = a_texcoord1;
#endif
}
#endif

#if FSHADER
uniform sampler2D u_tex;

void main()
{
	vec4 t = TEX2D(u_tex, v_tex);
#if BORDER
	float fill = t.r;
	float edge = t.g * (1.0 - t.r);
	float a_fill = v_color.a * fill;
	float a_edge = v_color2.a * edge;
	gl_FragColor = vec4(v_color.rgb * a_fill + v_color2.rgb * a_edge, a_fill + a_edge);
#else
	gl_FragColor = vec4(v_color.rgb, v_color.a * t.a);
#endif
}
#endif
