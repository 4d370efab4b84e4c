// The snapshot module in its smallest form: it loads and unloads.
#include <linux/init.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("VolTrap snapshot module");

static int __init voltrap_init(void) { return 0; }
static void __exit voltrap_exit(void) {}

module_init(voltrap_init);
module_exit(voltrap_exit);
