#version 330 core
// The HUD's shockwave icon while it recharges: "amount" is the share of the recharge still to run
// (1 right after a shockwave, 0 when ready); the icon is darkened and greyed by that share.
layout(std140) uniform RechargeParams { float amount; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 c = texture(qv_BaseTexture, v_uv) * v_colour;
  float grey = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  float k = clamp(amount, 0.0, 1.0);
  out_colour = vec4(mix(c.rgb, vec3(grey) * 0.4, k), c.a);
}
