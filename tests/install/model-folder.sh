# Sourced: make_model_folder DIR makes a small folder of one Spine and one Live2D scene.
make_model_folder() {
  mkdir -p "$1/haru"
  for name in hero.atlas hero.skel hero.png haru/haru.moc3 haru/haru.model3.json; do
    printf '%s' "$name" >"$1/$name"
  done
}
