// The legacy shader: stands in for the fixed-function pipeline when the
// interface draws lines, rectangles and textured quads.
//
// One file, both stages (VSHADER / FSHADER). Conditions, 0 meaning off:
//   FOG           1: fade toward the fog colour with eye-space distance
//   NUM_TU        textures multiplied in: 0, 1 (u_tex0) or 2 (u_tex0 and
//                 u_tex1); both are sampled with texture coordinate set 0,
//                 the only set the immediate-mode vertices carry
//   GAMMA         1: colours arrive gamma-encoded but the target stores
//                 linear values; decode with the display gamma u_gamma.x
//                 (u_gamma = (gamma, 1 / gamma))
//   LIT           1: diffuse light from a fixed eye-space direction
//   TONE_MAPPING  1: compress colours into range, x / (1 + x)
//   ALPHA_TEST    1: drop fragments whose alpha is 0 (the window's alpha
//                 function, GL_GREATER 0); 2: drop alpha below one half
//
// Written for every header the program may put in front: no version line
// (GLSL 1.10: no implicit int-to-float), "#version 120",
// "#version 150 compatibility", and the core header (HAS_CORE).

#if defined(HAS_CORE)
#define TEX2D texture
#else
#define TEX2D texture2D
#endif

varying vec4 v_color;
#if NUM_TU > 0
varying vec2 v_tex0;
#endif
#if FOG
varying float v_fog;
#endif

#if VSHADER
attribute vec4 a_vertex;       // 2 or 3 floats given; w is 1
attribute vec3 a_normal;
attribute vec4 a_color;
attribute vec2 a_texcoord0;

uniform mat4 u_mvp_matrix;
uniform mat4 u_modelview_matrix;

void main()
{
	gl_Position = u_mvp_matrix * a_vertex;
	vec4 c = a_color;
#if LIT
	// A zero normal (nothing set) is lit as if facing the light.
	vec3 n = (u_modelview_matrix * vec4(a_normal, 0.0)).xyz;
	float len = length(n);
	float diffuse = 1.0;
	if (len > 0.0)
		diffuse = max(dot(n / len, normalize(vec3(0.5, 0.5, 1.0))), 0.0);
	c.rgb *= 0.3 + 0.7 * diffuse;
#endif
	v_color = c;
#if NUM_TU > 0
	v_tex0 = a_texcoord0;
#endif
#if FOG
	vec4 eye = u_modelview_matrix * a_vertex;
	v_fog = clamp(exp(-0.002 * length(eye.xyz)), 0.0, 1.0);
#endif
}
#endif

#if FSHADER
uniform sampler2D u_tex0;
uniform sampler2D u_tex1;
uniform vec2 u_gamma;

void main()
{
	vec4 c = v_color;
#if NUM_TU > 0
	c *= TEX2D(u_tex0, v_tex0);
#endif
#if NUM_TU > 1
	c *= TEX2D(u_tex1, v_tex0);
#endif
#if ALPHA_TEST == 1
	if (c.a <= 0.0)
		discard;
#elif ALPHA_TEST == 2
	if (c.a < 0.5)
		discard;
#endif
#if FOG
	c.rgb = mix(vec3(0.6, 0.7, 0.8), c.rgb, v_fog);
#endif
#if TONE_MAPPING
	c.rgb = c.rgb / (vec3(1.0) + c.rgb);
#endif
#if GAMMA
	c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(u_gamma.x));
#endif
	gl_FragColor = c;
}
#endif
