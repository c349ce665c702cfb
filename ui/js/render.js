// The compositor: takes the scene's 2D picture each frame and adds trails,
// glow, mirroring and the colour mode's grade. WebGL2 when the web view has it,
// Canvas 2D otherwise.

const VS = `#version 300 es
in vec2 p; out vec2 uv;
void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }`;

// One program per fold and label: a software GL runs both sides of a branch
// at every pixel, so the unfolded picture must not pay for the kaleidoscope's
// trigonometry or the label's texture.
const FEEDBACK_FS = (variant, hasLabel) => `#version 300 es
#define VARIANT ${variant}
#define LABEL ${hasLabel ? 1 : 0}
precision highp float;
in vec2 uv; out vec4 o;
uniform sampler2D prev, scene, label;
uniform float trails, aspect;
uniform mat2 turn;
uniform vec4 labelBox;
void main() {
  // the last picture, zoomed and turned about the middle
  vec3 back = texture(prev, turn * (uv - 0.5) + 0.5).rgb * trails;
#if VARIANT == 0
  // each pixel reads its own texel: no filtering to pay for
  ivec2 px = ivec2(gl_FragCoord.xy);
  vec4 sc = texelFetch(scene, ivec2(px.x, textureSize(scene, 0).y - 1 - px.y), 0);
#else
  vec2 q = vec2(uv.x, 1.0 - uv.y);
#if VARIANT == 1
  q = 0.5 - abs(q - 0.5);
#else
  vec2 d = (q - 0.5) * vec2(aspect, 1.0);
  float r = length(d), a = atan(d.y, d.x);
  float s = 6.2831853 / 6.0;
  a = abs(mod(a, s) - s * 0.5) - s * 0.5 + 1.5707963;
  q = vec2(cos(a), sin(a)) * r / vec2(aspect, 1.0) + 0.5;
#endif
  vec4 sc = texture(scene, q);
#endif
  // the new picture over its own fading trail, as 2D source-over draws it
  vec3 col = back * (1.0 - sc.a) + sc.rgb;
#if LABEL
  // the scene's unfolded box (text) over the folded picture
  vec2 lq = (vec2(uv.x, 1.0 - uv.y) - labelBox.xy) / labelBox.zw;
  if (lq.x >= 0.0 && lq.y >= 0.0 && lq.x <= 1.0 && lq.y <= 1.0) {
    vec4 l = texture(label, lq);
    col = col * (1.0 - l.a) + l.rgb;
  }
#endif
  o = vec4(min(vec3(1.0), col), 1.0);
}`;

// The glow at half the drawing's size: the ring of taps around each pixel, as
// the output pass used to gather it at every pixel. The glow is soft, so the
// output pass reads it back smoothly scaled, at a quarter of the cost.
const GLOW_FS = `#version 300 es
precision highp float;
in vec2 uv; out vec4 o;
uniform sampler2D src;
uniform vec2 texel;
void main() {
  vec3 b = vec3(0.0);
  for (int i = 0; i < 12; i++) {
    float a = float(i) * 0.5235988;
    vec2 off = vec2(cos(a), sin(a)) * texel;
    b += texture(src, uv + off * 6.0).rgb + texture(src, uv + off * 14.0).rgb * 0.6;
  }
  o = vec4(b / 19.2, 1.0);
}`;

const OUTPUT_FS = `#version 300 es
precision highp float;
in vec2 uv; out vec4 o;
uniform sampler2D src, glowSrc;
uniform float glow, fade, flash;
uniform int mono, hard, invert;
void main() {
  vec3 c = texelFetch(src, ivec2(gl_FragCoord.xy), 0).rgb;
  c += texture(glowSrc, uv).rgb * glow * 0.9;
  c += flash * 0.08;
  vec2 v = uv - 0.5;
  c *= 1.0 - dot(v, v) * 0.55;
  c *= fade;
  if (mono == 1) c = vec3(dot(c, vec3(0.299, 0.587, 0.114)));
  if (hard == 1) c = vec3(step(0.3, c.r));
  if (invert == 1) c = vec3(1.0) - c;
  o = vec4(c, 1.0);
}`;

function compile(gl, vs, fs) {
  const prog = gl.createProgram();
  for (const [type, src] of [
    [gl.VERTEX_SHADER, vs],
    [gl.FRAGMENT_SHADER, fs],
  ]) {
    const sh = gl.createShader(type);
    gl.shaderSource(sh, src);
    gl.compileShader(sh);
    if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(sh));
    gl.attachShader(prog, sh);
  }
  gl.bindAttribLocation(prog, 0, "p");
  gl.linkProgram(prog);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(prog));
  const u = {};
  const n = gl.getProgramParameter(prog, gl.ACTIVE_UNIFORMS);
  for (let i = 0; i < n; i++) {
    const info = gl.getActiveUniform(prog, i);
    u[info.name] = gl.getUniformLocation(prog, info.name);
  }
  return { prog, u };
}

class GlCompositor {
  constructor(canvas) {
    const gl = canvas.getContext("webgl2", { alpha: false, antialias: false, preserveDrawingBuffer: true });
    if (!gl) throw new Error("no WebGL2");
    this.kind = "webgl2";
    this.gl = gl;
    this.canvas = canvas;
    this.feedbacks = new Map();
    this.glowPass = compile(gl, VS, GLOW_FS);
    this.output = compile(gl, VS, OUTPUT_FS);
    const buf = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    this.vao = gl.createVertexArray();
    gl.bindVertexArray(this.vao);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    this.sceneTex = this.makeTex();
    this.labelTex = this.makeTex();
    this.fb = [];
    this.glowFb = null;
    this.w = 0;
    this.h = 0;
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
  }

  makeTex() {
    const gl = this.gl,
      t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return t;
  }

  feedbackFor(variant, hasLabel) {
    const key = variant * 2 + (hasLabel ? 1 : 0);
    let p = this.feedbacks.get(key);
    if (!p) {
      p = compile(this.gl, VS, FEEDBACK_FS(variant, hasLabel));
      this.feedbacks.set(key, p);
    }
    return p;
  }

  target(w, h) {
    const gl = this.gl;
    const tex = this.makeTex();
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, w, h);
    const fbo = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    return { tex, fbo, w, h };
  }

  resize(w, h) {
    const gl = this.gl;
    this.w = w;
    this.h = h;
    for (const f of [...this.fb, this.glowFb])
      if (f) {
        gl.deleteTexture(f.tex);
        gl.deleteFramebuffer(f.fbo);
      }
    this.fb = [this.target(w, h), this.target(w, h)];
    this.glowFb = this.target(Math.max(1, w >> 1), Math.max(1, h >> 1));
    // the scene's texture keeps its storage; each frame only fills it
    gl.deleteTexture(this.sceneTex);
    this.sceneTex = this.makeTex();
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, w, h);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  }

  compose(sceneCanvas, fx) {
    const gl = this.gl;
    const w = this.canvas.width,
      h = this.canvas.height;
    if (w !== this.w || h !== this.h) this.resize(w, h);
    gl.bindVertexArray(this.vao);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, this.sceneTex);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, sceneCanvas);
    const lab = fx.label;
    if (lab) {
      gl.activeTexture(gl.TEXTURE2);
      gl.bindTexture(gl.TEXTURE_2D, this.labelTex);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, lab.canvas);
    }
    const [a, b] = this.fb;
    gl.bindFramebuffer(gl.FRAMEBUFFER, b.fbo);
    gl.viewport(0, 0, w, h);
    const feedback = this.feedbackFor(fx.variant, !!lab);
    gl.useProgram(feedback.prog);
    const fu = feedback.u;
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, a.tex);
    gl.uniform1i(fu.prev, 0);
    gl.uniform1i(fu.scene, 1);
    gl.uniform1f(fu.trails, fx.trails);
    const aspect = w / h;
    if (fu.aspect) gl.uniform1f(fu.aspect, aspect);
    // zoomed and turned about the middle, in the picture's own proportions
    const k = 1 + fx.zoom,
      c = Math.cos(fx.angle) / k,
      sn = Math.sin(fx.angle) / k;
    gl.uniformMatrix2fv(fu.turn, false, [c, -sn * aspect, sn / aspect, c]);
    if (lab) {
      gl.uniform1i(fu.label, 2);
      gl.uniform4f(fu.labelBox, lab.x / w, lab.y / h, lab.canvas.width / w, lab.canvas.height / h);
    }
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    this.fb = [b, a];
    const gf = this.glowFb;
    gl.bindFramebuffer(gl.FRAMEBUFFER, gf.fbo);
    gl.viewport(0, 0, gf.w, gf.h);
    gl.useProgram(this.glowPass.prog);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, b.tex);
    gl.uniform1i(this.glowPass.u.src, 0);
    gl.uniform2f(this.glowPass.u.texel, 1 / w, 1 / h);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, w, h);
    gl.useProgram(this.output.prog);
    const ou = this.output.u;
    gl.uniform1i(ou.src, 0);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, gf.tex);
    gl.uniform1i(ou.glowSrc, 1);
    gl.uniform1f(ou.glow, fx.glow);
    gl.uniform1f(ou.fade, fx.fade);
    gl.uniform1f(ou.flash, fx.flash);
    gl.uniform1i(ou.mono, fx.mono ? 1 : 0);
    gl.uniform1i(ou.hard, fx.hard ? 1 : 0);
    gl.uniform1i(ou.invert, fx.invert ? 1 : 0);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }
}

class CanvasCompositor {
  constructor(canvas) {
    this.kind = "canvas2d";
    this.canvas = canvas;
    this.g = canvas.getContext("2d", { alpha: false });
    this.accum = document.createElement("canvas");
    this.ag = this.accum.getContext("2d", { alpha: false });
    this.small = document.createElement("canvas");
    this.sg = this.small.getContext("2d");
  }

  compose(scene, fx) {
    const w = this.canvas.width,
      h = this.canvas.height;
    if (this.accum.width !== w || this.accum.height !== h) {
      this.accum.width = w;
      this.accum.height = h;
      this.small.width = Math.max(1, w >> 3);
      this.small.height = Math.max(1, h >> 3);
    }
    const ag = this.ag,
      g = this.g;
    // trails: the last picture, slightly zoomed and turned, faded toward black
    ag.save();
    ag.globalCompositeOperation = "source-over";
    ag.globalAlpha = 1;
    ag.translate(w / 2, h / 2);
    ag.rotate(fx.angle);
    ag.scale(1 + fx.zoom, 1 + fx.zoom);
    ag.translate(-w / 2, -h / 2);
    ag.drawImage(this.accum, 0, 0);
    ag.restore();
    ag.fillStyle = `rgba(0,0,0,${(1 - fx.trails).toFixed(3)})`;
    ag.fillRect(0, 0, w, h);
    ag.globalCompositeOperation = "source-over";
    if (fx.variant === 1 || fx.variant === 2) {
      // the top-left quarter, mirrored into all four
      for (const [sx, sy] of [
        [1, 1],
        [-1, 1],
        [1, -1],
        [-1, -1],
      ]) {
        ag.save();
        ag.translate(sx < 0 ? w : 0, sy < 0 ? h : 0);
        ag.scale(sx, sy);
        ag.drawImage(scene, 0, 0, w / 2, h / 2, 0, 0, w / 2, h / 2);
        ag.restore();
      }
      if (fx.label) ag.drawImage(fx.label.canvas, fx.label.x, fx.label.y);
    } else {
      ag.drawImage(scene, 0, 0);
    }
    ag.globalCompositeOperation = "source-over";
    g.globalCompositeOperation = "source-over";
    g.globalAlpha = 1;
    g.drawImage(this.accum, 0, 0);
    if (fx.glow > 0.02) {
      // a cheap blur: down to an eighth and back up, smoothed
      this.sg.clearRect(0, 0, this.small.width, this.small.height);
      this.sg.drawImage(this.accum, 0, 0, this.small.width, this.small.height);
      g.globalCompositeOperation = "lighter";
      g.globalAlpha = fx.glow * 0.7;
      g.imageSmoothingEnabled = true;
      g.drawImage(this.small, 0, 0, w, h);
      g.globalAlpha = 1;
    }
    g.globalCompositeOperation = "source-over";
    if (fx.fade < 0.999) {
      g.fillStyle = `rgba(0,0,0,${(1 - fx.fade).toFixed(3)})`;
      g.fillRect(0, 0, w, h);
    }
    if (fx.invert) {
      g.globalCompositeOperation = "difference";
      g.fillStyle = "#fff";
      g.fillRect(0, 0, w, h);
      g.globalCompositeOperation = "source-over";
    }
  }
}

// The compositor that works here: WebGL2 first, unless the page was asked for 2D.
export function makeCompositor(canvas, { prefer2d = false } = {}) {
  if (!prefer2d) {
    try {
      return new GlCompositor(canvas);
    } catch {
      // a canvas that tried WebGL cannot give a 2D context any more
      const fresh = canvas.cloneNode(false);
      canvas.replaceWith(fresh);
      return new CanvasCompositor(fresh);
    }
  }
  return new CanvasCompositor(canvas);
}
