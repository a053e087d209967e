// The rendering options: defaults after the probe and their statistics.
#include <cstring>
#include <set>
#include <string>

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/reno.h"
#include "core/utils/registry.h"
#include "gtest/gtest.h"

namespace {

struct saved_ext {
	float aniso = glExt.max_aniso;
	int first_gen = glExt.first_gen_shaders;
	~saved_ext()
	{
		glExt.max_aniso = aniso;
		glExt.first_gen_shaders = first_gen;
	}
};

}  // namespace

TEST(RenderingOptions, AnisotropyDefaultIsTheDriverLimitUpToFour)
{
	saved_ext keep;
	const struct {
		float max_aniso;
		int want;
	} cases[] = {{1.0f, 1}, {2.5f, 2}, {4.0f, 4}, {16.0f, 4}};
	for (const auto& c : cases) {
		glExt.max_aniso = c.max_aniso;
		reno.reno_init();
		EXPECT_EQ(reno.aniso_filter, c.want) << c.max_aniso;
	}
}

TEST(RenderingOptions, FirstGenerationDriversLoseThreeSceneOptions)
{
	saved_ext keep;
	reno.vsync = 1;
	reno.alias_req = 2;
	reno.tex_level = 5;
	for (int first_gen : {0, 1}) {
		glExt.first_gen_shaders = first_gen;
		reno.reno_init();
		EXPECT_EQ(reno.draw_detail_apt, !first_gen);
		EXPECT_EQ(reno.draw_volume_fog, !first_gen);
		EXPECT_EQ(reno.draw_per_pix_liting, !first_gen);
		EXPECT_EQ(reno.comp_texes, 1);
		EXPECT_EQ(reno.draw_for, 1);
		EXPECT_EQ(reno.draw_cars, 0);
		EXPECT_EQ(reno.draw_HDR, 0);
		EXPECT_FLOAT_EQ(reno.LOD_bias_rat, 1.0f);
	}
	// Not touched by reno_init.
	EXPECT_EQ(reno.vsync, 1);
	EXPECT_EQ(reno.alias_req, 2);
	EXPECT_EQ(reno.tex_level, 5);
	reno.vsync = reno.alias_req = reno.tex_level = 0;
}

TEST(RenderingOptions, TwentyTwoStatisticsBoundToTheRecord)
{
	std::set<std::string> names;
	auto visit = [&](UTL_stat* s) {
		if (std::strncmp(s->name, "reno/", 5) != 0) return;
		names.insert(s->name);
		EXPECT_EQ(s->kind, 5) << s->name;
		if (std::strcmp(s->name, "reno/LOD_bias_rat") == 0) {
			EXPECT_EQ(s->fptr, &reno.LOD_bias_rat);
			EXPECT_EQ(s->iptr, nullptr);
		} else {
			EXPECT_NE(s->iptr, nullptr) << s->name;
		}
		if (std::strcmp(s->name, "reno/comp_texes") == 0) {
			EXPECT_EQ(s->iptr, &reno.comp_texes);
		}
		if (std::strcmp(s->name, "reno/aniso_filter") == 0) {
			EXPECT_EQ(s->iptr, &reno.aniso_filter);
		}
	};
	for (UTL_stat* s = UTL_stat::waiting_head(); s; s = s->next) visit(s);
	for (const auto& kind : UTL_stat::registry())
		for (UTL_stat* s : kind.second) visit(s);
	EXPECT_EQ(names.size(), 22u);
	EXPECT_TRUE(names.count("reno/draw_reflect_water05"));
	EXPECT_TRUE(names.count("reno/use_detail_textures"));
}

TEST(RenderingOptions, TailOfTheRecord)
{
	EXPECT_EQ(reno.tail_flag, 1);
	EXPECT_EQ(reno.tail_tens[1], 10);
	EXPECT_FLOAT_EQ(reno.tail_levels[0][1], 0.65f);
	EXPECT_EQ(reno.tail_last, 1);
}
